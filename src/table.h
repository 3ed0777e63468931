#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace velk {

// Writes a table: `header`, then `row_count` rows of as many cells, each
// column padded to its widest cell, two spaces apart, no trailing spaces.
// `row(i)` gives the cells of row i. It is called twice per row, once to
// measure and once to write, so a long table is never held in memory.
void write_table(std::ostream& out, const std::vector<std::string>& header, std::size_t row_count,
                 const std::function<std::vector<std::string>(std::size_t)>& row);

}  // namespace velk
