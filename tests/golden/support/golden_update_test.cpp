/*
 * Checks the choice of mode and the re-recording of files. The mode tests hand the values straight
 * to choose_golden_mode(), so the environment of the test run plays no part. Re-recording runs on
 * files in a temporary directory, where the returned line, the bytes and the file's inode and
 * mtime together tell a file left alone from one replaced whole. The last tests cover a refused
 * exit code and failed writes.
 */
#include "support/golden_update.h"
#include "support/golden_mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/check_failure.h"
#include "support/check_failure_testing.h"
#include "support/file_steps.h"
#include "support/sandbox.h"
#include "foundation/temp_dir.h"

namespace {

using golden::check_failure_of;

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using golden::GoldenMode;

// ---------------------------------------------------------------------------
// The mode a run takes from GOLDEN_LIVE_UPDATE and CI.

constexpr std::string_view kCiRefusal =
    "golden_live: GOLDEN_LIVE_UPDATE=1 re-records golden files and is refused when CI is set; unset one of them";

// Takes the value as it must appear, with quotes and escapes already in place, so that the rows
// spell out the expected quoting and do not rebuild it with the code under test.
std::string value_refusal(std::string_view shown_value) {
  return "golden_live: GOLDEN_LIVE_UPDATE must be 1 to re-record the golden files, or 0, empty or unset to judge "
         "against them; got " +
         std::string(shown_value);
}

struct ModeCase {
  const char* name;
  const char* update;  // nullptr: unset
  const char* ci;      // nullptr: unset
  GoldenMode mode;
  // Owns its text, because value_refusal() returns a temporary that a string_view would outlive.
  std::string refusal;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

const ModeCase kModeCases[] = {
    {"unset", nullptr, nullptr, GoldenMode::judge, ""},
    {"unset_under_ci", nullptr, "1", GoldenMode::judge, ""},
    {"empty", "", nullptr, GoldenMode::judge, ""},
    {"empty_under_ci", "", "1", GoldenMode::judge, ""},
    {"zero", "0", nullptr, GoldenMode::judge, ""},
    {"zero_under_ci", "0", "1", GoldenMode::judge, ""},
    {"one", "1", nullptr, GoldenMode::rerecord, ""},
    {"one_under_ci", "1", "1", GoldenMode::refused, std::string(kCiRefusal)},
    {"one_under_empty_ci", "1", "", GoldenMode::refused, std::string(kCiRefusal)},
    {"one_under_ci_false", "1", "false", GoldenMode::refused, std::string(kCiRefusal)},
    {"yes", "yes", nullptr, GoldenMode::refused, value_refusal("\"yes\"")},
    {"yes_under_ci", "yes", "1", GoldenMode::refused, value_refusal("\"yes\"")},
    {"one_with_space", " 1", nullptr, GoldenMode::refused, value_refusal("\" 1\"")},
    {"two", "2", nullptr, GoldenMode::refused, value_refusal("\"2\"")},
    // The value goes into a terminal line: escapes and bad bytes must not.
    {"control_and_bad_bytes", "\x1b[2J\xFF", nullptr, GoldenMode::refused,
     value_refusal("\"\\u001b[2J\xEF\xBF\xBD\"")},
};

class ChooseGoldenMode : public testing::TestWithParam<ModeCase> {};

TEST_P(ChooseGoldenMode, JudgesReRecordsOrRefusesWithALineSayingWhatToDo) {
  const golden::GoldenModeChoice choice = golden::choose_golden_mode(GetParam().update, GetParam().ci);
  EXPECT_EQ(choice.mode, GetParam().mode);
  // Compared in every row, so a message that comes with judging or re-recording fails the test
  // too.
  EXPECT_EQ(choice.refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseGoldenMode, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Re-recording in a directory.

// Which file a path is and when it was last written: a file rewritten in
// place keeps its inode, a file replaced by a rename does not.
struct FileIdentity {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  // Compares both fields: a write in place leaves the inode equal and shows in the mtime alone.
  bool operator==(const FileIdentity&) const = default;
};

void PrintTo(const FileIdentity& id, std::ostream* os) { *os << "inode " << id.inode << ", mtime " << id.mtime_ns; }

FileIdentity identity_of(const fs::path& file) {
  // The word `struct` is needed because stat is also the name of the function, and the braces
  // start the fields at zero.
  struct stat info {};
  // Has to throw: two failed calls that both gave a zero identity would compare equal, and a file
  // that had vanished would look untouched.
  if (::stat(file.c_str(), &info) != 0) throw std::system_error(errno, std::generic_category(), "stat " + file.string());
  // The seconds are widened before the multiplication, so the product is made in 64 bits: 1 s and
  // 5 ns give 1000000005.
  return {info.st_ino, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Writes `bytes` as `file`, dated a year back: a write during the test then
// shows in the mtime even on a file system with coarse timestamps.
void write_old_file(const fs::path& file, std::string_view bytes) {
  golden::write_file(file, bytes);
  // Must follow the write, which would set the mtime to the present again.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
}

// Serves the exit-code and the stdout rows alike, since both kinds of re-recording word a failed
// read in the same way.
std::string missing_reason() { return "(unreadable: No such file or directory (os error 2))"; }

struct RerecordCase {
  const char* name;
  // An empty string is a file without content, which is not the same case as no file: the old side
  // then reads as a parse error or "0 bytes", not as unreadable.
  std::optional<std::string_view> recorded;  // nullopt: no file
  // What the tool did: an exit code for a `.exitcode` case, else stdout bytes.
  std::optional<std::int32_t> exit_code;
  std::string_view stdout_bytes;
  // The old content as the printed line shows it; empty when the file agrees.
  std::string old_shown;
  std::string new_shown;
  // Looked at only when the file is expected to change. Rows that agree leave it empty, and their
  // file is held against `recorded`.
  std::string_view written;
};

void PrintTo(const RerecordCase& c, std::ostream* os) { *os << c.name; }

// Exit codes agree by value: "+130\r\n" parses to 130, so the file keeps its sign and CR LF
// although a rewrite would store "130\n". For stdout a single final line break is a difference. In
// the binary row both sides are 2 bytes long, so the printed line cannot tell them apart and only
// `written` shows that the new bytes are there.
const RerecordCase kRerecordCases[] = {
    // exit-code files: compared by value
    {"exit_code_differs", "2\n", 1, "", "2", "1", "1\n"},
    {"exit_code_equal", "0\n", 0, "", "", "", ""},
    {"exit_code_equal_with_other_white_space", " 2 ", 2, "", "", "", ""},
    {"exit_code_equal_with_sign_and_crlf", "+130\r\n", 130, "", "", "", ""},
    {"exit_code_missing", std::nullopt, 0, "", missing_reason(), "0", "0\n"},
    {"exit_code_does_not_parse", "zero\n", 0, "",
     "(does not parse: invalid digit found in string (invalid digit))", "0", "0\n"},
    {"exit_code_empty", "", 2, "", "(does not parse: cannot parse integer from empty string (empty))", "2", "2\n"},
    {"exit_code_not_utf8", "1\xFF", 1, "", "(not UTF-8)", "1", "1\n"},
    // stdout files: compared byte for byte
    {"stdout_differs", "old\n", std::nullopt, "", "4 bytes", "0 bytes", ""},
    {"stdout_equal", "a\r\nb", std::nullopt, "a\r\nb", "", "", ""},
    {"stdout_differs_by_a_final_line_break", "x", std::nullopt, "x\n", "1 byte", "2 bytes", "x\n"},
    {"stdout_binary", "\0\xFF"sv, std::nullopt, "\0\xFE"sv, "2 bytes", "2 bytes", "\0\xFE"sv},
    {"stdout_missing", std::nullopt, std::nullopt, "", missing_reason(), "0 bytes", ""},
};

class Rerecord : public testing::TestWithParam<RerecordCase> {
 protected:
  // Has to name the same file that rerecord() works on, "case" with the extension of its kind, or
  // the test would look at a path that nothing writes.
  fs::path file() const {
    return dir_.path() / (GetParam().exit_code ? "case.exitcode" : "case.stdout");
  }

  std::optional<std::string> rerecord() const {
    // The test asks whether there is an exit code, not whether it is nonzero, so a row with exit
    // code 0 still goes this way.
    if (GetParam().exit_code) return golden::rerecord_exit_code_in(dir_.path(), "case", *GetParam().exit_code);
    return golden::rerecord_stdout_in(dir_.path(), "case", GetParam().stdout_bytes);
  }

  // GoogleTest builds a new fixture object for each test, so each row starts with its own
  // directory.
  foundation::TempDir dir_;
};

TEST_P(Rerecord, RewritesAFileThatDiffersAndLeavesOneThatAgreesUntouched) {
  const RerecordCase& c = GetParam();
  std::optional<FileIdentity> before;
  if (c.recorded) {
    write_old_file(file(), *c.recorded);
    // Has to be taken before rerecord() runs. Rows without a file leave it empty, and the inode
    // comparison is then skipped.
    before = identity_of(file());
  }

  const std::optional<std::string> line = rerecord();

  // A row with an empty `old_shown` must have a `recorded` content, since `recorded` and `before`
  // are both dereferenced in this branch.
  if (c.old_shown.empty()) {
    EXPECT_EQ(line, std::nullopt);
    EXPECT_EQ(golden::read_file(file()), *c.recorded);
    // Equal bytes alone would not show a needless rewrite with the same content. The year-old
    // mtime and the inode do.
    EXPECT_EQ(identity_of(file()), *before) << "a file that agrees was written";
  } else {
    EXPECT_EQ(line, "golden_live: re-recorded " + file().string() + ": " + c.old_shown + " -> " + c.new_shown);
    EXPECT_EQ(golden::read_file(file()), c.written);
    if (before) {
      // A replacement exists beside the old file until the rename, so the two cannot share an
      // inode number.
      EXPECT_NE(identity_of(file()).inode, before->inode) << "rewritten in place, not replaced whole";
    }
    // Temp files are often created for their owner alone, and a rename keeps the mode, so the
    // final permissions are checked as well.
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0644));
  }
  EXPECT_EQ(foundation::sorted_names_in(dir_.path()), std::vector<std::string>{file().filename().string()}) << "a temp file is left";
}

INSTANTIATE_TEST_SUITE_P(Cases, Rerecord, testing::ValuesIn(kRerecordCases),
                         [](const testing::TestParamInfo<RerecordCase>& info) { return std::string(info.param.name); });

// A crash must never become the expectation.
TEST(RerecordExitCode, RefusesARunEndedByASignalAndKeepsTheFile) {
  const foundation::TempDir dir;
  const fs::path file = dir.path() / "crash.exitcode";
  // A valid code other than -1, so without the refusal the file would be replaced by "-1\n" and
  // both checks below would fail.
  write_old_file(file, "0\n");
  const FileIdentity before = identity_of(file);
  const std::string message = check_failure_of([&] { golden::rerecord_exit_code_in(dir.path(), "crash", -1); });
  EXPECT_EQ(message, "cannot re-record " + file.string() + ": the tool ended by a signal, without an exit code");
  EXPECT_EQ(golden::read_file(file), "0\n");
  EXPECT_EQ(identity_of(file), before);
}

TEST(RerecordStdout, FailureToWriteNamesTheFileAndTheOsReason) {
  const foundation::TempDir dir;
  // With no such directory the read of the old content fails first, which re-recording accepts.
  // The message therefore comes from the next step, creating the temp file.
  const fs::path missing_dir = dir.path() / "missing";
  EXPECT_EQ(check_failure_of([&] { golden::rerecord_stdout_in(missing_dir, "out", "x"); }),
            "cannot create a temp file beside " + (missing_dir / "out.stdout").string() +
                ": No such file or directory (os error 2)");
}

// The temp file is written, but the rename over the target fails: it must
// not stay behind beside the golden files.
TEST(RerecordStdout, FailedReplaceLeavesNoTempFile) {
  const foundation::TempDir dir;
  const fs::path folder = dir.path() / "folder.stdout";
  // Reading a directory fails, so it counts as a difference, and a temp file can still be written
  // beside it. Only rename() then fails, with EISDIR, because a file cannot take the place of a
  // directory.
  fs::create_directory(folder);
  EXPECT_EQ(check_failure_of([&] { golden::rerecord_stdout_in(dir.path(), "folder", "x"); }),
            "cannot replace " + folder.string() + ": Is a directory (os error 21)");
  // The single name shows two things: the folder is still there and the temp file is gone.
  EXPECT_EQ(foundation::sorted_names_in(dir.path()), std::vector<std::string>{"folder.stdout"});
}

}  // namespace
