#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fmt/format.h>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check_failure.h"
#include "check_scope.h"
#include "cleanup.h"
#include "golden_update.h"
#include "replay.h"
#include "run_settings.h"
#include "suite_options.h"
#include "text.h"
#include "workers.h"

namespace golden {

namespace {

constexpr int kFailed = 101;
constexpr const char* kProgram = "golden_live";
constexpr const char* kSuiteName = "live";

// How one check ended: passed, or failed with its report. `notes` are lines
// to show with a passed check (a kept sandbox).
struct Outcome {
  bool passed = true;
  std::string message;
  std::vector<std::string> notes;
};

// What follows a failure's own message: where its sandbox is, if kept, and
// how to run the tool again as the check did.
std::string failure_tail(const CheckRecord& record) {
  std::string tail;
  for (const auto& sandbox : record.kept_sandboxes) tail += fmt::format("\nsandbox kept: {}", sandbox.string());
  if (!record.launch) return tail + "\nreplay: none, the check stopped before it started the tool";
  std::error_code ignored;
  const std::string line = replay_line(*record.launch, std::filesystem::current_path(ignored));
  if (record.kept_sandboxes.empty()) return tail + "\nreplay (with GOLDEN_LIVE_KEEP=failed, to keep the sandbox it needs): " + line;
  return tail + "\nreplay: " + line;
}

Outcome run_check(const CheckDescriptor& check) {
  const CheckScope scope;
  std::string message;
  try {
    check.function();
    Outcome outcome;
    for (const auto& sandbox : scope.record().kept_sandboxes) {
      outcome.notes.push_back(fmt::format("{}: kept the sandbox of live.{}: {}", kProgram, check.name, sandbox.string()));
    }
    return outcome;
  } catch (const CheckFailure& failure) {
    message = failure.what();
  } catch (const std::exception& error) {
    message = std::string("unexpected error: ") + error.what();
  }
  // The message may quote the tool's output: reports must stay well-formed.
  return {false, report_safe(message + failure_tail(scope.record())), {}};
}

// With --jobs=N, runs the selected checks in N worker processes as soon as
// GoogleTest has chosen them; each test here then reports its check's
// outcome, in registry order, once its worker has sent it.
class ParallelChecks : public testing::Environment {
 public:
  ParallelChecks(std::span<const CheckDescriptor> checks, int jobs) : checks_(checks), jobs_(jobs) {}

  // Environments are set up after the filter has chosen the checks to run.
  void SetUp() override {
    slots_ = std::vector<Slot>(checks_.size());
    std::vector<std::size_t> selected;
    std::string filter;
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      if (!should_run(checks_[i])) continue;
      filter += fmt::format("{}{}.{}", selected.empty() ? "" : ":", kSuiteName, checks_[i].name);
      selected.push_back(i);
    }
    for (std::size_t i : selected) slots_[i].future = slots_[i].promise.get_future().share();
    if (selected.empty()) return;
    WorkerPlan plan;
    plan.count = std::min<int>(jobs_, static_cast<int>(selected.size()));
    plan.args.push_back("--gtest_filter=" + filter);
    if (const auto limit = time_limit()) plan.args.push_back(fmt::format("--timeout={}", limit->count()));
    pool_ = std::thread([this, plan, selected] { follow(plan, selected); });
  }

  void TearDown() override {
    if (pool_.joinable()) pool_.join();
  }

  // The outcome of check `index`, once its worker has sent it.
  Outcome wait(std::size_t index) { return slots_[index].future.get(); }

 private:
  struct Slot {
    std::promise<Outcome> promise;
    std::shared_future<Outcome> future;
    bool settled = false;
  };

  void settle(std::size_t index, Outcome outcome) {
    const std::lock_guard lock(mutex_);
    if (index >= slots_.size() || !slots_[index].future.valid() || slots_[index].settled) return;
    slots_[index].settled = true;
    slots_[index].promise.set_value(std::move(outcome));
  }

  // GoogleTest gives shard k the selected checks at positions p with
  // p % shards == k; a check that a worker never reported fails, saying how
  // its worker ended.
  void follow(const WorkerPlan& plan, const std::vector<std::size_t>& selected) {
    const auto unreported = [&](const std::string& why) {
      return Outcome{false, report_safe(fmt::format("{}: no outcome for this check: {}", kProgram, why)), {}};
    };
    try {
      run_workers(
          plan, [&](const WorkerRecord& record) { settle(record.check_index, {record.passed, record.message, {}}); },
          [&](int shard, const std::string& ending) {
            for (std::size_t p = shard; p < selected.size(); p += plan.count) {
              settle(selected[p], unreported(fmt::format("its worker process ended with {} first", ending)));
            }
          });
    } catch (const std::exception& error) {
      for (std::size_t i : selected) settle(i, unreported(error.what()));
    }
    for (std::size_t i : selected) settle(i, unreported("no worker process ran it"));
  }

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
  std::mutex mutex_;
  std::vector<Slot> slots_;
  std::thread pool_;
};

// Reports one check: runs it here, or with --jobs waits for its worker. In
// a worker it also sends the outcome to the parent.
class CheckTest : public testing::Test {
 public:
  CheckTest(const CheckDescriptor& check, std::size_t index, const char* file, ParallelChecks* parallel)
      : check_(check), index_(index), file_(file), parallel_(parallel) {}

  void TestBody() override {
    const Outcome outcome = parallel_ != nullptr ? parallel_->wait(index_) : run_check(check_);
    send_record({index_, outcome.passed, outcome.message});
    for (const std::string& note : outcome.notes) std::printf("%s\n", note.c_str());
    if (!outcome.passed) GTEST_FAIL_AT(file_, check_.line) << outcome.message;
  }

 private:
  CheckDescriptor check_;
  std::size_t index_;
  const char* file_;
  ParallelChecks* parallel_;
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
    std::fprintf(stderr, "%s: unknown option '%s'; run %s --help to see the options\n", kProgram, argv[i], kProgram);
    return false;
  }
  return true;
}

constexpr const char* kOwnHelp =
    "\ngolden_live's own options:\n"
    "  WORD...            run the checks whose names contain any WORD\n"
    "  --exact            WORDs must be whole check names\n"
    "  --list             print the names of the selected checks, run nothing\n"
    "  --jobs=N           run the checks in N worker processes (0: one per core)\n"
    "  --timeout=SECONDS  stop each run of the tool after SECONDS (also GOLDEN_LIVE_TIMEOUT)\n"
    "  GOLDEN_LIVE_KEEP=failed|all   keep the sandboxes of failed (or all) checks\n"
    "  GOLDEN_LIVE_UPDATE=1          re-record the golden files from what the tool does (refused when CI is set)\n";

int resolved_jobs(int jobs) {
  if (jobs != 0) return jobs;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxJobs);
}

std::string describe_selection(const SuiteOptions& options) {
  std::string words;
  for (const std::string& word : options.words) words += (words.empty() ? "" : " ") + word;
  const std::string filter = GTEST_FLAG_GET(filter);
  if (words.empty()) return fmt::format("the filter '{}'", filter);
  return fmt::format("the words '{}'{} and the filter '{}'", words, options.exact ? " (--exact)" : "", filter);
}

// --list: the selected checks' names, one a line.
int list_selection(std::span<const CheckDescriptor> checks, const SuiteOptions& options) {
  int listed = 0;
  for (const CheckDescriptor& check : checks) {
    if (!selected_by_words(check.name, options)) continue;
    if (!matches_test_filter(fmt::format("{}.{}", kSuiteName, check.name), GTEST_FLAG_GET(filter))) continue;
    std::printf("%.*s\n", static_cast<int>(check.name.size()), check.name.data());
    ++listed;
  }
  if (listed > 0) return 0;
  std::fprintf(stderr, "%s: no check matches %s\n", kProgram, describe_selection(options).c_str());
  return kFailed;
}

// A worker's outcomes go to its parent, which prints them: the worker prints
// no progress of its own.
void silence_progress() {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
}

}  // namespace

int run_checks(std::span<const CheckDescriptor> checks, const char* source_file, int argc, char** argv) {
  // Refused before anything else, so a refused run cannot touch a golden file.
  const GoldenModeChoice golden_mode = golden_mode_in_environment();
  if (golden_mode.mode == GoldenMode::refused) {
    std::fprintf(stderr, "%s\n", golden_mode.refusal.c_str());
    return kFailed;
  }
  const std::vector<std::string_view> args(argv, argv + argc);
  const ParsedCommandLine parsed = parse_suite_command_line(args, [](const char* name) { return std::getenv(name); });
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, parsed.error.c_str());
    return kFailed;
  }
  const SuiteOptions& options = parsed.options;
  // Before any thread starts, so that every thread inherits the blocked signals.
  end_suite_on_interrupt();
  set_time_limit(options.time_limit);

  const int jobs = resolved_jobs(options.jobs);
  // GoogleTest owns and deletes registered environments.
  ParallelChecks* parallel = jobs > 1 && !is_worker() && !options.list ? new ParallelChecks(checks, jobs) : nullptr;
  if (parallel != nullptr) testing::AddGlobalTestEnvironment(parallel);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const CheckDescriptor check = checks[i];
    if (!selected_by_words(check.name, options)) continue;
    const std::string name(check.name);
    testing::RegisterTest(kSuiteName, name.c_str(), nullptr, nullptr, source_file, check.line,
                          [check, i, source_file, parallel]() -> testing::Test* {
                            return new CheckTest(check, i, source_file, parallel);
                          });
  }

  std::vector<std::string> rest = parsed.rest;
  std::vector<char*> gtest_argv;
  for (std::string& arg : rest) gtest_argv.push_back(arg.data());
  gtest_argv.push_back(nullptr);
  int gtest_argc = static_cast<int>(rest.size());
  testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
  bool help = false;
  if (!command_line_is_valid(gtest_argc, gtest_argv.data(), &help)) return kFailed;
  if (help) {
    const int status = RUN_ALL_TESTS();  // runs nothing once GoogleTest has printed its help
    std::printf("%s", kOwnHelp);
    return status;
  }
  if (options.list) return list_selection(checks, options);
  if (is_worker()) silence_progress();

  const int status = RUN_ALL_TESTS();
  if (GTEST_FLAG_GET(list_tests)) return status;
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "%s: no check matches %s; run %s --list to see their names\n", kProgram,
                 describe_selection(options).c_str(), kProgram);
    return kFailed;
  }
  return status == 0 ? 0 : kFailed;
}

}  // namespace golden
