#include "table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velk {
namespace {

std::string table_of(const std::vector<Column>& columns, const std::vector<std::vector<std::string>>& rows) {
  std::ostringstream out;
  write_table(out, columns, rows.size(), [&](std::size_t i) { return rows[i]; });
  return out.str();
}

// Text keeps left and numbers right, as in ps; the last column has no
// trailing spaces whichever side it keeps to.
TEST(Table, ColumnsKeepToTheirSide) {
  const struct {
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;
    const char* text;
  } cases[] = {
      {{{"ID"}, {"PID", true}, {"SINCE"}},
       {{"a", "7", "3h ago"}, {"longer", "12345", "-"}},
       "ID        PID  SINCE\n"
       "a           7  3h ago\n"
       "longer  12345  -\n"},
      {{{"ID"}, {"SIZE", true}}, {{"x", "1.2 MiB"}, {"yy", "5 B"}}, "ID     SIZE\nx   1.2 MiB\nyy      5 B\n"},
      {{{"ID"}, {"STATE"}}, {}, "ID  STATE\n"},
      {{{"ID"}, {"NOTE"}}, {{"a", ""}, {"bb", "x"}}, "ID  NOTE\na\nbb  x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(table_of(c.columns, c.rows), c.text);
}

// The long tables' writer fills one vector row after row: a short row after
// a long one shows only its own cells, and the titles are the titles, not
// the last row measured.
TEST(Table, CellsFilledRowAfterRowKeepNothingOfTheRowBefore) {
  const std::vector<std::vector<std::string>> rows{{"longest-id", "7", "3h ago"}, {"b"}, {"c", "12345", "-"}};
  std::ostringstream out;
  write_table_cells(out, {{"ID"}, {"PID", true}, {"SINCE"}}, rows.size(),
                    [&](std::size_t i, std::vector<std::string>& cells) {
                      cells.resize(rows[i].size());
                      for (std::size_t k = 0; k < rows[i].size(); ++k) cells[k].assign(rows[i][k]);
                    });
  EXPECT_EQ(out.str(),
            "ID            PID  SINCE\n"
            "longest-id      7  3h ago\n"
            "b\n"
            "c           12345  -\n");
}

}  // namespace
}  // namespace velk
