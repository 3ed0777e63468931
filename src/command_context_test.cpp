#include "command_context.h"

#include <gtest/gtest.h>

#include <sstream>

#include "agent_id.h"

namespace velk {
namespace {

struct Streams {
  std::ostringstream out, err;
  std::istringstream in;
  CommandContext ctx{std::nullopt, "/", Clock::now(), out, err, in};
};

// A hostile file name in a message must not reach the terminal raw.
TEST(Messages, WarningsAndRefusalsShowNoRawControlBytes) {
  Streams s;
  warn(s.ctx, "skipping presence record zz\xC2\x9B: cannot read /h\xC3\xB6me/\x9B" "2J");
  EXPECT_EQ(refuse(s.ctx, Refusal::read_failed_context, "zz\xC2\x9B", "cannot read /x\x1B]0;t\x07"), kExitRefused);
  EXPECT_EQ(s.err.str(),
            "velk: warning: skipping presence record zz\\xC2\\x9B: cannot read /h\xC3\xB6me/\\x9B2J\n"
            "READ_FAILED:zz\\xC2\\x9B\n"
            "velk: cannot read /x\\x1B]0;t\\x07\n");
}

// The opening commands share: the ids in the order given, each with its own
// refusal, then the tool home; the first that fails is the one refusal.
TEST(Opening, RefusesTheFirstInvalidIdThenAMissingHome) {
  const struct {
    const char* name;
    std::optional<std::filesystem::path> home;
    std::initializer_list<GivenId> ids;
    bool opened;
    std::string err;
  } cases[] = {
      {"valid ids and a home", "/h", {{"ada"}, {"bea", Refusal::invalid_new}}, true, ""},
      {"no ids, a home", "/h", {}, true, ""},
      {"the first id", "/h", {{"a/b", Refusal::invalid_src}, {"c d", Refusal::invalid_new}}, false,
       "INVALID_SRC:a/b\nvelk: " + agent_id_problem("a/b") + "\n"},
      {"the second id", std::nullopt, {{"ada", Refusal::invalid_src}, {"c d", Refusal::invalid_new}}, false,
       "INVALID_NEW:c d\nvelk: " + agent_id_problem("c d") + "\n"},
      {"ids before the home", std::nullopt, {{""}}, false, "INVALID_ID:\nvelk: " + agent_id_problem("") + "\n"},
      {"no home", std::nullopt, {{"ada"}}, false,
       "NO_HOME:KIV_HOME\nvelk: cannot find the tool home: set KIV_HOME, or HOME to use $HOME/.kiv\n"},
  };
  for (const auto& c : cases) {
    Streams s;
    if (c.home) s.ctx.tool_home = ToolHome(*c.home);
    const ToolHome* home = require_ids_and_home(s.ctx, c.ids);
    EXPECT_EQ(home != nullptr, c.opened) << c.name;
    if (home != nullptr) {
      EXPECT_EQ(home->path(), *c.home) << c.name;
    }
    EXPECT_EQ(s.err.str(), c.err) << c.name;
  }
}

TEST(Opening, RefusedAnyIdNamesTheFirstInvalidOnly) {
  Streams s;
  EXPECT_FALSE(refused_any_id(s.ctx, {"ada", "bea"}));
  EXPECT_EQ(s.err.str(), "");
  EXPECT_TRUE(refused_any_id(s.ctx, {"ada", "-x", "..", "bea"}));
  EXPECT_EQ(s.err.str(), "INVALID_ID:-x\nvelk: " + agent_id_problem("-x") + "\n");
}

// A working directory that is gone (getcwd fails, so no path) names no
// repository, and messages say why instead of printing nothing; any other
// is named by its path.
TEST(RepositoryOf, IsUnknownWhenTheWorkingDirectoryIsGone) {
  Streams s;
  s.ctx.cwd.clear();
  EXPECT_EQ(repository_of(s.ctx), std::filesystem::path());
  EXPECT_EQ(repository_words(repository_of(s.ctx).string()), "an unknown repository (the working directory is gone)");
  s.ctx.cwd = "/";
  EXPECT_EQ(repository_of(s.ctx), std::filesystem::path("/"));
  EXPECT_EQ(repository_words(repository_of(s.ctx).string()), "/");
}

}  // namespace
}  // namespace velk
