/*
 * Checks the exit-code parser and the golden-file readers. The parser runs over a table of texts,
 * while the readers run on files written to a temporary directory, with check_failure_of() giving
 * the message of a check that stops. The last tests read the project's real golden directory, so
 * they depend on the files kept there.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "support/check_failure.h"
#include "support/check_failure_testing.h"
#include "support/file_steps.h"
#include "support/sandbox.h"
#include "foundation/temp_dir.h"
#include "support/text.h"

namespace {

using golden::check_failure_of;

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using golden::ExitCodeError;


// One row of the parser table. `text` is a view, so a row must be given a string that outlives the
// table, as the literals do.
struct ExitCodeCase {
  const char* name;
  std::string_view text;
  std::int32_t value;
  ExitCodeError error;
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in a
// failure, where it would otherwise dump the bytes of the struct.
void PrintTo(const ExitCodeCase& c, std::ostream* os) { *os << c.name; }

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Some literals are split, as in "\xC2\xA0" "42", because a hex escape takes in every hex digit
// that follows: joined, \xA042 would be read as one escape too large for a char. The limits come
// in pairs: 2147483647 is accepted and 2147483648 is not, -2147483648 is accepted and -2147483649
// is not.
const ExitCodeCase kExitCodeCases[] = {
    {"zero_with_newline", "0\n", 0, ExitCodeError::none},
    {"spaces_around", " 2 ", 2, ExitCodeError::none},
    {"plus_sign", "+3", 3, ExitCodeError::none},
    {"negative_with_crlf", "-1\r\n", -1, ExitCodeError::none},
    {"minus_zero", "-0", 0, ExitCodeError::none},
    {"leading_zeros", "007", 7, ExitCodeError::none},
    {"int32_min", "-2147483648", kMin, ExitCodeError::none},
    {"int32_max", "2147483647", kMax, ExitCodeError::none},
    {"no_break_spaces_around", "\xC2\xA0" "42\xC2\xA0", 42, ExitCodeError::none},
    {"one_above_max", "2147483648", 0, ExitCodeError::too_large},
    {"one_below_min", "-2147483649", 0, ExitCodeError::too_small},
    {"very_long_digits", "99999999999999999999999999999999999999999999", 0, ExitCodeError::too_large},
    {"very_long_negative", "-99999999999999999999999999999999999999999999", 0, ExitCodeError::too_small},
    // Exactly 2^64 and 2^64 + 1: a 64-bit accumulator that kept going would wrap to 0 and 1.
    {"two_to_the_64", "18446744073709551616", 0, ExitCodeError::too_large},
    {"minus_two_to_the_64_minus_1", "-18446744073709551617", 0, ExitCodeError::too_small},
    {"empty", "", 0, ExitCodeError::empty},
    {"only_white_space", " \t\n", 0, ExitCodeError::empty},
    {"two_numbers", "1 2", 0, ExitCodeError::invalid_digit},
    {"hex", "0x1", 0, ExitCodeError::invalid_digit},
    {"decimal_point", "1.0", 0, ExitCodeError::invalid_digit},
    {"digit_separator", "1_0", 0, ExitCodeError::invalid_digit},
    {"minus_alone", "-", 0, ExitCodeError::invalid_digit},
    {"plus_alone", "+", 0, ExitCodeError::invalid_digit},
    {"double_minus", "--1", 0, ExitCodeError::invalid_digit},
    {"plus_minus", "+-1", 0, ExitCodeError::invalid_digit},
    {"sign_then_space", "- 1", 0, ExitCodeError::invalid_digit},
    {"byte_order_mark", "\xEF\xBB\xBF" "1", 0, ExitCodeError::invalid_digit},
    {"unicode_minus_sign", "\xE2\x88\x92" "1", 0, ExitCodeError::invalid_digit},
    {"fullwidth_digit", "\xEF\xBC\x91", 0, ExitCodeError::invalid_digit},
};

class ParseExitCode : public testing::TestWithParam<ExitCodeCase> {};

TEST_P(ParseExitCode, GivesValueOrErrorKind) {
  const golden::ExitCodeParse parsed = golden::parse_exit_code(GetParam().text);
  EXPECT_EQ(parsed.error, GetParam().error) << golden::describe(parsed.error);
  // A failed parse is judged by its error kind alone, so the 0 in the failing rows is only a
  // filler.
  if (GetParam().error == ExitCodeError::none) {
    EXPECT_EQ(parsed.value, GetParam().value);
  }
}

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParseExitCode, testing::ValuesIn(kExitCodeCases),
                         [](const testing::TestParamInfo<ExitCodeCase>& info) { return std::string(info.param.name); });

TEST(GoldenExitcodeIn, ReadsTheNumber) {
  const foundation::TempDir dir;
  // C2 A0 is a no-break space, so this passes only if the reader trims Unicode white space in
  // front and CR LF behind, and still keeps the minus sign.
  golden::write_file(dir.path() / "neg.exitcode", "\xC2\xA0-17\r\n");
  EXPECT_EQ(golden::golden_exitcode_in(dir.path(), "neg"), -17);
}

TEST(GoldenExitcodeIn, InvalidUtf8IsAReadFailureNamingThePath) {
  const foundation::TempDir dir;
  const fs::path file = dir.path() / "bad.exitcode";
  // FF never occurs in UTF-8, so this file can be read but is turned away before its digit is
  // parsed.
  golden::write_file(file, "1\xFF\n");
  const std::string message = check_failure_of([&] { golden::golden_exitcode_in(dir.path(), "bad"); });
  const std::string prefix = "Failed to read " + file.string() + ": ";
  EXPECT_TRUE(message.starts_with(prefix)) << message;
  // The wording of the reason is left open: the test asks for the path in front and for some text
  // after it.
  EXPECT_GT(message.size(), prefix.size()) << "no reason given: " << message;
}

TEST(GoldenExitcodeIn, MissingFileIsAReadFailureWithTheOsReason) {
  const foundation::TempDir dir;
  const std::string message = check_failure_of([&] { golden::golden_exitcode_in(dir.path(), "absent"); });
  // The whole message is compared, with the system's own text for error 2 (ENOENT), so the test is
  // tied to that wording.
  EXPECT_EQ(message,
            "Failed to read " + (dir.path() / "absent.exitcode").string() + ": No such file or directory (os error 2)");
}

// A file that reads well but holds no valid exit code. `kind` is the piece of describe()'s text
// that tells one error from another.
struct BadNumberCase {
  const char* name;
  std::string_view content;
  std::string_view kind;
};

void PrintTo(const BadNumberCase& c, std::ostream* os) { *os << c.name; }

// One row for each error kind except none. The "\n" row counts as empty because trimming leaves
// nothing of it.
const BadNumberCase kBadNumberCases[] = {
    {"too_large", "2147483648\n", "too large"},
    {"too_small", "-2147483649\n", "too small"},
    {"empty", "\n", "empty"},
    {"invalid_digit", "zero\n", "invalid digit"},
};

class GoldenExitcodeInBadNumber : public testing::TestWithParam<BadNumberCase> {};

TEST_P(GoldenExitcodeInBadNumber, NamesTheFileAndTheErrorKind) {
  const foundation::TempDir dir;
  golden::write_file(dir.path() / "odd.exitcode", GetParam().content);
  const std::string message = check_failure_of([&] { golden::golden_exitcode_in(dir.path(), "odd"); });
  // A parse failure gives the bare file name and not the path, unlike a read failure, so the
  // temporary directory is not looked for.
  EXPECT_TRUE(golden::contains(message, "odd.exitcode")) << message;
  EXPECT_TRUE(golden::contains(message, GetParam().kind)) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenExitcodeInBadNumber, testing::ValuesIn(kBadNumberCases),
                         [](const testing::TestParamInfo<BadNumberCase>& info) { return std::string(info.param.name); });

// Golden output is compared byte for byte, so the reader must not normalise
// line breaks, add a final one, or decode.
TEST(GoldenStdoutIn, ReturnsTheBytesExactlyAsStored) {
  const foundation::TempDir dir;
  // Each content would show a different change: a byte added to an empty file, CR LF turned into
  // LF, bad UTF-8 replaced, or line breaks trimmed. The sv suffix keeps the zero byte and what
  // follows it, where a conversion from a plain literal would stop at the zero.
  const std::string_view cases[] = {
      "", "line one\r\nline two\r\nno final break", "\xFF\xFE\0binary\x80"sv, "\n\n"};
  for (const std::string_view bytes : cases) {
    golden::write_file(dir.path() / "out.stdout", bytes);
    EXPECT_EQ(golden::golden_stdout_in(dir.path(), "out"), bytes);
  }
}

TEST(GoldenStdoutIn, MissingFileIsAReadFailureWithTheOsReason) {
  const foundation::TempDir dir;
  const std::string message = check_failure_of([&] { golden::golden_stdout_in(dir.path(), "absent"); });
  EXPECT_EQ(message,
            "Failed to read " + (dir.path() / "absent.stdout").string() + ": No such file or directory (os error 2)");
}

// Opening succeeds but reading fails: that must not pass for an empty golden output.
TEST(GoldenStdoutIn, UnreadableFileIsAReadFailureWithTheOsReason) {
  const foundation::TempDir dir;
  // A directory with the file's name brings this about: on Linux open() accepts it for reading,
  // and read() then gives EISDIR, error 21.
  fs::create_directory(dir.path() / "folder.stdout");
  const std::string message = check_failure_of([&] { golden::golden_stdout_in(dir.path(), "folder"); });
  EXPECT_EQ(message, "Failed to read " + (dir.path() / "folder.stdout").string() + ": Is a directory (os error 21)");
}

TEST(GoldenDir, IsTheLiveFolderOfTheProject) {
  EXPECT_EQ(golden::golden_dir(), golden::project_root() / "tests/golden/live");
}

// The suite's own golden files must exist and be readable by the readers it uses.
TEST(GoldenDir, HoldsTheSuitesGoldenFiles) {
  const std::set<std::string> expected_exitcodes = {
      "clear_psyche_none",      "context_save",         "list_empty",           "list_psyches_empty",
      "psyche_download_exists", "psyche_download_none", "pulse_wait_too_short",
  };
  // A set and not a vector, because std::includes needs both ranges sorted and directory_iterator
  // promises no order.
  std::set<std::string> exitcodes;
  for (const fs::directory_entry& entry : fs::directory_iterator(golden::golden_dir())) {
    // extension() keeps the dot and stem() drops the extension, so "list_empty.exitcode" is noted
    // as "list_empty", the form golden_exitcode() takes.
    if (entry.path().extension() == ".exitcode") exitcodes.insert(entry.path().stem().string());
  }
  // These at least; a check added since brings its own, which must parse too.
  EXPECT_TRUE(std::includes(exitcodes.begin(), exitcodes.end(), expected_exitcodes.begin(), expected_exitcodes.end()));
  for (const std::string& name : exitcodes) {
    // The reader's failures arrive as exceptions, so this one line covers reading, UTF-8 and
    // parsing. An EXPECT lets the loop go on and name every bad file.
    EXPECT_NO_THROW(golden::golden_exitcode(name)) << name;
  }
  // This needs a file that exists and is empty: for a missing one golden_stdout() throws and
  // returns nothing.
  EXPECT_EQ(golden::golden_stdout("list_empty"), "");
}

}  // namespace
