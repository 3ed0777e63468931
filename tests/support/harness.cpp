#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <string>

#include "check_failure.h"

namespace golden {

namespace {

constexpr int kFailed = 101;
constexpr const char* kProgram = "golden_live";

// Runs one check, turning a CheckFailure thrown anywhere inside it into the
// check's fatal failure, reported at the check's own line.
class CheckTest : public testing::Test {
 public:
  CheckTest(const CheckDescriptor& check, const char* file) : check_(check), file_(file) {}

  void TestBody() override {
    try {
      check_.function();
    } catch (const CheckFailure& failure) {
      GTEST_FAIL_AT(file_, check_.line) << failure.what();
    } catch (const std::exception& error) {
      GTEST_FAIL_AT(file_, check_.line) << "unexpected error: " << error.what();
    }
  }

 private:
  CheckDescriptor check_;
  const char* file_;
};

bool is_help_request(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?"; }

// GoogleTest removes the flags it knows from argv and leaves everything else,
// including misspelt --gtest_ flags, for which it would print its help and
// exit 0. Anything left is an error here.
bool command_line_is_valid(int argc, char** argv, bool* help) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (is_help_request(arg)) {
      *help = true;
      continue;
    }
    const bool looks_like_option = arg.starts_with("-") || arg.starts_with("/gtest");
    std::fprintf(stderr, "%s: %s '%s'; run %s --help to see the options\n", kProgram,
                 looks_like_option ? "unknown option" : "unexpected argument", argv[i], kProgram);
    return false;
  }
  return true;
}

}  // namespace

int run_checks(std::span<const CheckDescriptor> checks, const char* source_file, int argc, char** argv) {
  for (const CheckDescriptor& check : checks) {
    const std::string name(check.name);
    testing::RegisterTest("live", name.c_str(), nullptr, nullptr, source_file, check.line,
                          [check, source_file]() -> testing::Test* { return new CheckTest(check, source_file); });
  }
  testing::InitGoogleTest(&argc, argv);
  bool help = false;
  if (!command_line_is_valid(argc, argv, &help)) return kFailed;

  const int status = RUN_ALL_TESTS();
  if (help || GTEST_FLAG_GET(list_tests)) return status;
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "%s: no check matches the filter '%s'; run %s --gtest_list_tests to see their names\n",
                 kProgram, GTEST_FLAG_GET(filter).c_str(), kProgram);
    return kFailed;
  }
  return status == 0 ? 0 : kFailed;
}

}  // namespace golden
