#include "agent_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk {
namespace {

TEST(AgentId, AcceptsPlainNames) {
  for (const std::string& id : std::vector<std::string>{"doyle", "ghost-src", "a", "A1", "9lives", "x.y_z-1", std::string(64, 'a')}) {
    EXPECT_TRUE(is_valid_agent_id(id)) << id;
  }
}

// Every shape that could reach outside the tool home, or confuse a parser.
TEST(AgentId, RefusesPathsAndOddShapes) {
  for (const std::string& id : std::vector<std::string>{"", "..", ".", "../etc/passwd", "../x", "/x", "/abs", "a/b", "a\\b", "-rf", ".hidden",
                               "_x", "a b", "a\nb", std::string(65, 'a'), "d\xC3\xB6yle", std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_agent_id(id)) << printable(id);
  }
}

TEST(AgentId, PrintableEscapesEverythingButPrintableAscii) {
  EXPECT_EQ(printable("../etc/passwd"), "../etc/passwd");
  EXPECT_EQ(printable("a\nb\x1b[31m"), "a\\x0Ab\\x1B[31m");
  EXPECT_EQ(printable("a\\b"), "a\\x5Cb");
  EXPECT_EQ(printable("\xC3\xB6"), "\\xC3\\xB6");
}

}  // namespace
}  // namespace velk
