#include "agent_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal_text.h"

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

// The rule in words, made from its parts and the length limit: the
// refusals' sentence and the help's line say the same rule.
TEST(AgentId, RuleInWords) {
  EXPECT_EQ(agent_id_rule(), "an agent id is 1 to 64 letters, digits, '.', '_' or '-', beginning with a letter or digit");
  EXPECT_EQ(agent_id_help(), "agent id: 1 to 64 characters, a letter or digit, then letters, digits, '.', '_' or '-'");
}

// The reason names the rule broken and shows the id and the character as
// text; controls and bytes that are not UTF-8 stay escaped.
TEST(AgentId, ProblemSaysWhy) {
  // Appended rather than added: g++ 12 warns (-Warray-bounds, wrongly) on
  // the moved sum of two temporaries when it inlines it.
  std::string rule = "; ";
  rule += agent_id_rule();
  const struct {
    std::string id;
    std::string problem;
  } cases[] = {
      {"doyle", ""},
      {"", "the agent id is empty" + rule},
      {std::string(65, 'a'), "'" + std::string(65, 'a') + "' is not a valid agent id: it is 65 characters, at most 64" + rule},
      {"-rf", "'-rf' is not a valid agent id: it begins with '-'" + rule},
      {"..", "'..' is not a valid agent id: it begins with '.'" + rule},
      {"a/b", "'a/b' is not a valid agent id: '/' (character 2) is not allowed" + rule},
      {"d\xC3\xB6yle", "'d\xC3\xB6yle' is not a valid agent id: '\xC3\xB6' (character 2) is not allowed" + rule},
      {"ab\ncd", "'ab\\x0Acd' is not a valid agent id: '\\x0A' (character 3) is not allowed" + rule},
      {"zz\xC2\x9B", "'zz\\xC2\\x9B' is not a valid agent id: '\\xC2\\x9B' (character 3) is not allowed" + rule},
      {"a\xFF", "'a\\xFF' is not a valid agent id: '\\xFF' (character 2) is not allowed" + rule},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_id_problem(c.id), c.problem) << printable(c.id);
}

}  // namespace
}  // namespace velk
