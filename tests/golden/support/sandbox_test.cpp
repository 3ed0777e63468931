/*
 * Checks the sandbox's life from creation to removal, and the pure functions that feed it. The
 * MakeSandbox and Sandbox tests work on real directories and rely on scopes to decide when a
 * destructor runs. The settings text is tested by parsing it back as JSON, which proves the
 * escaping without fixing its spelling. The tool and command tests only build values and start no
 * process.
 */
#include "support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/file_steps.h"
#include "foundation/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(MakeSandbox, HoldsOnlyTheHostSettingsFile) {
  const golden::Sandbox sandbox = golden::make_sandbox();
  const fs::path& root = sandbox.path();
  // Compares the directories themselves rather than their spelling, so a temporary directory
  // reached through a symbolic link or with a trailing slash still matches.
  EXPECT_TRUE(fs::equivalent(root.parent_path(), fs::temp_directory_path())) << root;
  ASSERT_TRUE(fs::is_directory(root));
  EXPECT_EQ(foundation::sorted_names_in(root), std::vector<std::string>{".claude"});
  ASSERT_TRUE(fs::is_directory(root / ".claude"));
  EXPECT_EQ(foundation::sorted_names_in(root / ".claude"), std::vector<std::string>{"settings.json"});
  ASSERT_TRUE(fs::is_regular_file(root / ".claude/settings.json"));
  // The expected text is worked out from tool_binary() again, so the test holds whatever
  // VELK_BINARY is set to.
  EXPECT_EQ(golden::read_file(root / ".claude/settings.json"), golden::host_settings_text(golden::tool_binary()));
}

TEST(MakeSandbox, TwoSandboxesAreDistinctDirectories) {
  const golden::Sandbox first = golden::make_sandbox();
  const golden::Sandbox second = golden::make_sandbox();
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(fs::is_directory(first.path()));
  EXPECT_TRUE(fs::is_directory(second.path()));
}

TEST(Sandbox, DestructionRemovesTheWholeTree) {
  fs::path root;
  {
    // The inner scope ends the sandbox's life before the check below, which is why its path is
    // copied out first. No exception is in flight, so only a keep setting of `all` would leave the
    // tree in place.
    const golden::Sandbox sandbox = golden::make_sandbox();
    root = sandbox.path();
    fs::create_directories(root / "a/b/c");
    golden::write_file(root / "a/b/c/deep.txt", "deep");
    golden::write_file(root / "a/top.txt", "top");
  }
  EXPECT_FALSE(fs::exists(root)) << root;
}

// Only the owner a sandbox was moved into removes it, and only once.
TEST(Sandbox, MovedFromSandboxLeavesTheTreeToTheNewOwner) {
  // The optional lets the moved-from sandbox be destroyed while its new owner is still alive, an
  // order plain locals would not give.
  std::optional<golden::Sandbox> original(golden::make_sandbox());
  const fs::path root = original->path();
  {
    const golden::Sandbox owner(std::move(*original));
    // The move emptied the original's path_, so the destructor run by reset() returns at once and
    // the tree survives until `owner` goes.
    original.reset();
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_EQ(owner.path(), root);
  }
  EXPECT_FALSE(fs::exists(root)) << root;
}

TEST(HostSettingsText, WindowsPathStandsInSlashForm) {
  EXPECT_EQ(golden::host_settings_text("C:\\work\\velk.exe"),
            R"({"env":{"VELK":"C:/work/velk.exe","LIVE":"C:/work/velk.exe live"},"hooks":{}})");
}

struct SettingsPathCase {
  const char* name;
  std::string tool_path;
  std::string velk_value;  // what a JSON reader must see
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const SettingsPathCase& c, std::ostream* os) { *os << c.name; }

const SettingsPathCase kSettingsPathCases[] = {
    {"plain", "/usr/local/bin/velk", "/usr/local/bin/velk"},
    {"double_quote", "/opt/we\"ird/velk", "/opt/we\"ird/velk"},
    {"quote_and_backslash", "C:\\a\"b\\velk.exe", "C:/a\"b/velk.exe"},
    {"control_characters", "/tmp/tab\there\nnl\x01", "/tmp/tab\there\nnl\x01"},
    {"non_ascii", "/opt/\xC3\xBCn\xC3\xAF/velk", "/opt/\xC3\xBCn\xC3\xAF/velk"},
};

class HostSettingsPath : public testing::TestWithParam<SettingsPathCase> {};

// Any path must give a settings file that parses, with the path intact.
TEST_P(HostSettingsPath, IsValidJsonCarryingThePath) {
  const std::string text = golden::host_settings_text(GetParam().tool_path);
  nlohmann::json settings;
  ASSERT_NO_THROW(settings = nlohmann::json::parse(text)) << testing::PrintToString(text);
  EXPECT_EQ(settings["env"]["VELK"], GetParam().velk_value);
  EXPECT_EQ(settings["env"]["LIVE"], GetParam().velk_value + " live");
  EXPECT_EQ(settings["hooks"], nlohmann::json::object());
  // The sizes catch an extra key, which the lookups above would miss.
  EXPECT_EQ(settings.size(), 2u);
  EXPECT_EQ(settings["env"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSettingsPath, testing::ValuesIn(kSettingsPathCases),
                         [](const testing::TestParamInfo<SettingsPathCase>& info) { return std::string(info.param.name); });

TEST(ToolBinaryFrom, UnsetOrNotUtf8GivesTheBuiltVelk) {
  EXPECT_EQ(golden::tool_binary_from(nullptr), VELK_DEFAULT_BINARY);
  // The byte 0xff occurs nowhere in UTF-8; in the next case 0xC3 opens a two-byte sequence that
  // "(" cannot complete.
  EXPECT_EQ(golden::tool_binary_from("\xff"), VELK_DEFAULT_BINARY);
  EXPECT_EQ(golden::tool_binary_from("bin/\xC3("), VELK_DEFAULT_BINARY);
}

TEST(ToolBinaryFrom, ValidUtf8IsTakenAsItIsEvenEmpty) {
  EXPECT_EQ(golden::tool_binary_from(""), "");
  EXPECT_EQ(golden::tool_binary_from("x/y"), "x/y");
  EXPECT_EQ(golden::tool_binary_from("/opt/v\xC3\xA9lk"), "/opt/v\xC3\xA9lk");
}

TEST(LiveCommand, RunsLiveWithTheSandboxAsHome) {
  // This directory need not exist, because live_command only puts its path into the environment
  // values.
  const fs::path sandbox = "/tmp/some sandbox";
  const golden::LaunchCommand command = golden::live_command(sandbox);
  EXPECT_EQ(command.program(), golden::tool_binary());
  EXPECT_EQ(command.args(), std::vector<std::string>{"live"});
  const std::map<std::string, std::string> expected_env = {
      {"HOME", "/tmp/some sandbox"},
      {"USERPROFILE", "/tmp/some sandbox"},
      {"KIV_HOME", "/tmp/some sandbox/.kiv"},
  };
  EXPECT_EQ(command.env_overrides(), expected_env);
  EXPECT_FALSE(command.working_dir().has_value());
}

}  // namespace
