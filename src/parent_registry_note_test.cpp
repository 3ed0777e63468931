#include "parent_registry_note.h"

#include <gtest/gtest.h>

#include "registry.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// The note names the directory run in and the registry found, and is
// nothing when none was found.
TEST(ParentRegistryNote, NamesBothPlacesOrIsNothing) {
  EXPECT_EQ(parent_registry_note("/r/a/b", std::nullopt), std::nullopt);
  EXPECT_EQ(parent_registry_note("/r/a/b", fs::path("/r") / kRegistryRelativePath),
            "/r/a/b has no agent registry; /r/.claude/LIVE_AGENT_IDS.json belongs to a parent directory and is not "
            "used (run velk there to use it)");
}

}  // namespace
}  // namespace velk
