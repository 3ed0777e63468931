#include "table.h"

#include <algorithm>

namespace velk {

void write_table(std::ostream& out, const std::vector<Column>& columns, std::size_t row_count,
                 const std::function<std::vector<std::string>(std::size_t)>& row) {
  std::vector<std::size_t> widths(columns.size());
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  const auto write_line = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::size_t pad = i < widths.size() ? widths[i] - cells[i].size() : 0;
      const bool right = i < columns.size() && columns[i].right_aligned;
      line += (i == 0 ? "" : "  ") + (right ? std::string(pad, ' ') + cells[i] : cells[i] + std::string(pad, ' '));
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << '\n';
  };
  std::vector<std::string> titles;
  for (const Column& column : columns) titles.push_back(column.title);
  measure(titles);
  for (std::size_t i = 0; i < row_count; ++i) measure(row(i));
  write_line(titles);
  for (std::size_t i = 0; i < row_count; ++i) write_line(row(i));
}

}  // namespace velk
