#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velk {

// A column of a table: its title and which side its cells keep to. Numbers
// keep right, as in ps and ls -l, so their digits line up.
struct Column {
  std::string title;
  bool right_aligned = false;
};

// Writes a table: the titles, then `row_count` rows of as many cells, each
// column padded to its widest cell, two spaces apart, no trailing spaces.
// `row(i)` gives the cells of row i. It is called twice per row, once to
// measure and once to write, so a long table is never held in memory.
// Widths count bytes: cells are expected to be ASCII.
void write_table(std::ostream& out, const std::vector<Column>& columns, std::size_t row_count,
                 const std::function<std::vector<std::string>(std::size_t)>& row);

// The same table, for long ones: `fill(i, cells)` sets row i's cells in a
// vector that holds the previous row's (resize and assign it), so the
// strings' memory serves every row.
void write_table_cells(std::ostream& out, const std::vector<Column>& columns, std::size_t row_count,
                       const std::function<void(std::size_t, std::vector<std::string>&)>& fill);

}  // namespace velk
