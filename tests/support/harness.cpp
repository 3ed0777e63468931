#include "harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "check_failure.h"
#include "golden_update.h"

namespace golden {

namespace {

constexpr int kFailed = 101;
constexpr int kMaxJobs = 64;
constexpr const char* kProgram = "golden_live";
constexpr const char* kSuiteName = "live";

// How one check ended: passed, or failed with a message.
struct Outcome {
  bool passed = true;
  std::string message;
};

Outcome run_check(const CheckDescriptor& check) {
  try {
    check.function();
    return {};
  } catch (const CheckFailure& failure) {
    return {false, failure.what()};
  } catch (const std::exception& error) {
    return {false, std::string("unexpected error: ") + error.what()};
  }
}

// With --jobs=N, runs the selected checks on N worker threads as soon as
// GoogleTest has chosen them; each test then reports its check's outcome,
// in registry order, as the check finishes.
class ParallelChecks : public testing::Environment {
 public:
  ParallelChecks(std::span<const CheckDescriptor> checks, int jobs) : checks_(checks), jobs_(jobs) {}

  // Environments are set up after the filter has chosen the checks to run.
  void SetUp() override {
    outcomes_.clear();
    outcomes_.resize(checks_.size());
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      if (should_run(checks_[i])) selected.push_back(i);
    }
    for (std::size_t i : selected) outcomes_[i].future = outcomes_[i].promise.get_future().share();
    next_ = 0;
    const int workers = std::min<int>(jobs_, static_cast<int>(selected.size()));
    for (int w = 0; w < workers; ++w) {
      workers_.emplace_back([this, selected] {
        for (std::size_t n; (n = next_.fetch_add(1)) < selected.size();) {
          outcomes_[selected[n]].promise.set_value(run_check(checks_[selected[n]]));
        }
      });
    }
  }

  void TearDown() override {
    for (auto& worker : workers_) worker.join();
    workers_.clear();
  }

  // The outcome of check `index`, once its worker has run it.
  Outcome wait(std::size_t index) { return outcomes_[index].future.get(); }

 private:
  struct Slot {
    std::promise<Outcome> promise;
    std::shared_future<Outcome> future;
  };

  static bool should_run(const CheckDescriptor& check) {
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const testing::TestInfo& info = *suite.GetTestInfo(t);
        if (info.name() == check.name && std::string_view(suite.name()) == kSuiteName) return info.should_run();
      }
    }
    return false;
  }

  std::span<const CheckDescriptor> checks_;
  int jobs_;
  std::vector<Slot> outcomes_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

// Reports one check: runs it here, or with --jobs waits for its worker.
class CheckTest : public testing::Test {
 public:
  CheckTest(const CheckDescriptor& check, std::size_t index, const char* file, ParallelChecks* parallel)
      : check_(check), index_(index), file_(file), parallel_(parallel) {}

  void TestBody() override {
    const Outcome outcome = parallel_ != nullptr ? parallel_->wait(index_) : run_check(check_);
    if (!outcome.passed) GTEST_FAIL_AT(file_, check_.line) << outcome.message;
  }

 private:
  CheckDescriptor check_;
  std::size_t index_;
  const char* file_;
  ParallelChecks* parallel_;
};

bool is_help_request(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "-?" || arg == "/?"; }

// Takes --jobs=N out of argv. Returns nullopt (after saying why) when N is
// not a whole number from 1 to kMaxJobs; 1 when the option is absent.
std::optional<int> take_jobs_option(int* argc, char** argv) {
  int jobs = 1;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view arg(argv[i]);
    if (!arg.starts_with("--jobs=")) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string_view value = arg.substr(7);
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || jobs < 1 || jobs > kMaxJobs) {
      std::fprintf(stderr, "%s: --jobs needs a whole number from 1 to %d, got '%s'\n", kProgram, kMaxJobs, argv[i]);
      return std::nullopt;
    }
  }
  *argc = kept;
  argv[kept] = nullptr;
  return jobs;
}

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
  // Refused before anything else, so a refused run cannot touch a golden file.
  const GoldenModeChoice golden_mode = golden_mode_in_environment();
  if (golden_mode.mode == GoldenMode::refused) {
    std::fprintf(stderr, "%s\n", golden_mode.refusal.c_str());
    return kFailed;
  }
  const std::optional<int> jobs = take_jobs_option(&argc, argv);
  if (!jobs) return kFailed;
  // GoogleTest owns and deletes registered environments.
  ParallelChecks* parallel = *jobs > 1 ? new ParallelChecks(checks, *jobs) : nullptr;
  if (parallel != nullptr) testing::AddGlobalTestEnvironment(parallel);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const CheckDescriptor check = checks[i];
    const std::string name(check.name);
    testing::RegisterTest(kSuiteName, name.c_str(), nullptr, nullptr, source_file, check.line,
                          [check, i, source_file, parallel]() -> testing::Test* {
                            return new CheckTest(check, i, source_file, parallel);
                          });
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
