/*
 * Lays out a text table in two passes: the first asks for every row to find the column widths, the
 * second asks again and writes the padded lines. Both share one vector of cells, so the row
 * function must give the same cells each time.
 */
#include "table.h"

#include <algorithm>

namespace velk {

void write_table(std::ostream& out, const std::vector<Column>& columns, std::size_t row_count,
                 const std::function<std::vector<std::string>(std::size_t)>& row) {
  write_table_cells(out, columns, row_count, [&](std::size_t i, std::vector<std::string>& cells) { cells = row(i); });
}

// One vector of cells and one line are filled again for every row, so a
// million rows cost no allocation each beyond what their cells outgrow.
void write_table_cells(std::ostream& out, const std::vector<Column>& columns, std::size_t row_count,
                       const std::function<void(std::size_t, std::vector<std::string>&)>& fill) {
  std::vector<std::size_t> widths(columns.size());
  std::vector<std::string> cells;
  const auto measure = [&] {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  std::string line;
  const auto write_line = [&] {
    line.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      // Unsigned subtraction: a cell longer than the one measured would wrap to a huge pad. Cells
      // beyond the last column get none.
      const std::size_t pad = i < widths.size() ? widths[i] - cells[i].size() : 0;
      const bool right = i < columns.size() && columns[i].right_aligned;
      if (i != 0) line += "  ";
      if (right) line.append(pad, ' ');
      line += cells[i];
      if (!right) line.append(pad, ' ');
    }
    // On a line of blanks only, find_last_not_of gives npos, and npos + 1 is 0, so the whole line
    // is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  };
  cells.clear();
  for (const Column& column : columns) cells.push_back(column.title);
  measure();
  std::vector<std::string> titles = cells;
  for (std::size_t i = 0; i < row_count; ++i) {
    fill(i, cells);
    measure();
  }
  cells = std::move(titles);
  write_line();
  for (std::size_t i = 0; i < row_count; ++i) {
    fill(i, cells);
    write_line();
  }
}

}  // namespace velk
