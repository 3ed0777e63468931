#include "table.h"

#include <algorithm>

namespace velk {

void write_table(std::ostream& out, const std::vector<std::string>& header, std::size_t row_count,
                 const std::function<std::vector<std::string>(std::size_t)>& row) {
  std::vector<std::size_t> widths(header.size());
  const auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  };
  const auto write_line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out << cells[i];
      if (i + 1 < cells.size()) out << std::string(widths[i] - cells[i].size() + 2, ' ');
    }
    out << '\n';
  };
  measure(header);
  for (std::size_t i = 0; i < row_count; ++i) measure(row(i));
  write_line(header);
  for (std::size_t i = 0; i < row_count; ++i) write_line(row(i));
}

}  // namespace velk
