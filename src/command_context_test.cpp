#include "command_context.h"

#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace velk
