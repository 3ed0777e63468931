#include "harness.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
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
#include "golden_mode.h"
#include "replay.h"
#include "rerecord_advice.h"
#include "launch.h"
#include "foundation/posix.h"
#include "program_name.h"
#include "sandbox.h"
#include "setup_check.h"
#include "suite_help.h"
#include "suite_options.h"
#include "text.h"
#include "workers.h"

// GoogleTest's own choice of colour, so that the lines printed here in its
// stead colour as its own do (declared in its gtest-internal-inl.h).
namespace testing::internal {
bool ShouldUseColor(bool stdout_is_tty);
}

#ifndef GOLDEN_LIVE_VERSION
#define GOLDEN_LIVE_VERSION "0.0.0"
#endif

namespace golden {

namespace {

constexpr int kFailed = kSuiteFailedExit;
constexpr const char* kSuiteName = "live";

// How one check ended: passed, or failed with its report at `file`:`line`
// (empty: the check's row). `notes` are lines to show with a passed check
// (a kept sandbox).
struct Outcome {
  bool passed = true;
  std::string message;
  std::string file;
  int line = 0;
  long elapsed_ms = 0;
  std::vector<std::string> notes;
};

// The tool's streams at the end of a failure, each unless the message
// already shows it (marked so, or quoting its whole text).
std::string streams_tail(const CheckRecord& record, const std::string& message, const StreamsShown& shown) {
  if (!record.run) return {};
  std::string tail;
  const auto add = [&](std::string_view label, const std::string& bytes, bool shown_already) {
    if (shown_already) return;
    const std::string text = decode_lossy(bytes);
    if (!text.empty() && contains(message, text)) return;
    tail += "\n" + labelled_excerpt(label, bytes, ExcerptEnd::tail);
  };
  add("stdout", record.run->stdout_bytes, shown.out);
  add("stderr", record.run->stderr_bytes, shown.err);
  return tail;
}

// What follows a failure's own message: where its sandbox is, if kept, what
// the tool printed, and how to run the tool again as the check did.
std::string failure_tail(const CheckRecord& record, const std::string& message, const StreamsShown& shown) {
  std::string tail;
  for (const auto& sandbox : record.kept_sandboxes) tail += fmt::format("\nsandbox kept: {}", sandbox.string());
  tail += streams_tail(record, message, shown);
  if (!record.launch) return tail + "\nreplay: none, the check stopped before it started the tool";
  std::error_code ignored;
  const std::string line = replay_line(*record.launch, std::filesystem::current_path(ignored));
  if (record.kept_sandboxes.empty()) return tail + "\nreplay (with GOLDEN_LIVE_KEEP=failed, to keep the sandbox it needs): " + line;
  return tail + "\nreplay: " + line;
}

// How to accept what the tool did, when check `check` failed against `golden_file`.
std::string rerecord_advice_for(const CheckDescriptor& check, const std::filesystem::path& golden_file) {
  std::error_code ignored;
  RerecordGiven given;
  given.golden_file = golden_file;
  given.suite_dir = std::filesystem::current_path(ignored);
  // The suite's own file, also in a worker, which is the same program.
  given.suite_binary = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (given.suite_binary.empty()) given.suite_binary = kProgram;
  given.velk_binary = velk_binary_variable();
  given.check = check.name;
  return rerecord_advice(given);
}

Outcome run_check(const CheckDescriptor& check, const SuiteOptions& settings) {
  const CheckScope scope(settings);
  Outcome outcome;
  try {
    check.function();
    for (const auto& sandbox : scope.record().kept_sandboxes) {
      outcome.notes.push_back(fmt::format("{}: kept the sandbox of live.{}: {}", kProgram, check.name, sandbox.string()));
    }
    return outcome;
  } catch (const CheckFailure& failure) {
    outcome.message = failure.what();
    if (failure.golden_file()) outcome.message += "\n" + rerecord_advice_for(check, *failure.golden_file());
    if (failure.where()) {
      outcome.file = failure.where()->file_name();
      outcome.line = static_cast<int>(failure.where()->line());
    }
    outcome.message += failure_tail(scope.record(), outcome.message, failure.shown());
  } catch (const std::exception& error) {
    outcome.message = std::string("unexpected error: ") + error.what();
    outcome.message += failure_tail(scope.record(), outcome.message, {});
  }
  // The message may quote the tool's output: reports must stay well-formed.
  outcome.passed = false;
  outcome.message = report_safe(outcome.message);
  return outcome;
}

// With --jobs=N, runs the selected checks in N worker processes at the
// start of each of GoogleTest's iterations (--gtest_repeat), once its filter
// has chosen them; each test here then reports its check's outcome, in
// registry order, once its worker has sent it.
class ParallelChecks : public testing::EmptyTestEventListener {
 public:
  ParallelChecks(std::span<const CheckDescriptor> checks, const SuiteOptions& settings, int jobs)
      : checks_(checks), settings_(settings), jobs_(jobs) {}

  void OnTestIterationStart(const testing::UnitTest&, int) override {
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
    if (const auto limit = settings_.time_limit) plan.args.push_back(fmt::format("--timeout={}", limit->count()));
    pool_ = std::thread([this, plan, selected] { follow(plan, selected); });
  }

  void OnTestIterationEnd(const testing::UnitTest&, int) override {
    if (pool_.joinable()) pool_.join();
  }

  // The outcome of check `index`, once its worker has sent it.
  Outcome wait(std::size_t index) { return slots_[index].future.get(); }

  // How long check `index` took in its worker; nullopt when no worker timed it.
  std::optional<long> elapsed_ms(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    if (index >= slots_.size() || !slots_[index].timed) return std::nullopt;
    return slots_[index].elapsed_ms;
  }

 private:
  struct Slot {
    std::promise<Outcome> promise;
    std::shared_future<Outcome> future;
    bool settled = false;
    bool timed = false;
    long elapsed_ms = 0;
  };

  void settle(std::size_t index, Outcome outcome, bool timed = false) {
    const std::lock_guard lock(mutex_);
    if (index >= slots_.size() || !slots_[index].future.valid() || slots_[index].settled) return;
    slots_[index].settled = true;
    slots_[index].timed = timed;
    slots_[index].elapsed_ms = outcome.elapsed_ms;
    slots_[index].promise.set_value(std::move(outcome));
  }

  // GoogleTest gives shard k the selected checks at positions p with
  // p % shards == k; a check that a worker never reported fails, saying how
  // its worker ended.
  void follow(const WorkerPlan& plan, const std::vector<std::size_t>& selected) {
    const auto unreported = [&](const std::string& why) {
      Outcome outcome;
      outcome.passed = false;
      outcome.message = report_safe(fmt::format("{}: no outcome for this check: {}", kProgram, why));
      return outcome;
    };
    try {
      run_workers(
          plan, suite_interrupts(),
          [&](const WorkerRecord& record) {
            settle(record.check_index,
                   {record.passed, record.message, record.file, record.line, record.elapsed_ms, {}}, true);
          },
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
  const SuiteOptions& settings_;
  int jobs_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::thread pool_;
};

// Reports one check: runs it here, or with --jobs waits for its worker. In
// a worker it also sends the outcome to the parent.
class CheckTest : public testing::Test {
 public:
  CheckTest(const CheckDescriptor& check, std::size_t index, const char* file, const SuiteOptions& settings,
            ParallelChecks* parallel)
      : check_(check), index_(index), file_(file), settings_(settings), parallel_(parallel) {}

  void TestBody() override {
    const Outcome outcome = parallel_ != nullptr ? parallel_->wait(index_) : timed_run();
    if (settings_.worker) send_record({index_, outcome.passed, outcome.message, outcome.file, outcome.line, outcome.elapsed_ms});
    for (const std::string& note : outcome.notes) std::printf("%s\n", note.c_str());
    if (outcome.passed) return;
    if (outcome.file.empty()) {
      GTEST_FAIL_AT(file_, check_.line) << outcome.message;
    } else {
      GTEST_FAIL_AT(outcome.file.c_str(), outcome.line) << outcome.message;
    }
  }

 private:
  Outcome timed_run() const {
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = run_check(check_, settings_);
    outcome.elapsed_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return outcome;
  }

  CheckDescriptor check_;
  std::size_t index_;
  const char* file_;
  const SuiteOptions& settings_;
  ParallelChecks* parallel_;
};

// With --jobs, GoogleTest times each check by how long the suite waited for
// its worker's outcome. This printer shows GoogleTest's own lines, except
// that a check's end shows the time its worker measured.
class WorkerTimePrinter : public testing::EmptyTestEventListener {
 public:
  WorkerTimePrinter(testing::TestEventListener* inner, std::span<const CheckDescriptor> checks,
                    const ParallelChecks& parallel)
      : inner_(inner), checks_(checks), parallel_(parallel) {}

  void OnTestProgramStart(const testing::UnitTest& unit) override { inner_->OnTestProgramStart(unit); }
  void OnTestIterationStart(const testing::UnitTest& unit, int iteration) override {
    inner_->OnTestIterationStart(unit, iteration);
  }
  void OnEnvironmentsSetUpStart(const testing::UnitTest& unit) override { inner_->OnEnvironmentsSetUpStart(unit); }
  void OnEnvironmentsSetUpEnd(const testing::UnitTest& unit) override { inner_->OnEnvironmentsSetUpEnd(unit); }
  void OnTestSuiteStart(const testing::TestSuite& suite) override { inner_->OnTestSuiteStart(suite); }
  void OnTestStart(const testing::TestInfo& info) override { inner_->OnTestStart(info); }
  void OnTestPartResult(const testing::TestPartResult& result) override { inner_->OnTestPartResult(result); }
  void OnTestSuiteEnd(const testing::TestSuite& suite) override { inner_->OnTestSuiteEnd(suite); }
  void OnEnvironmentsTearDownStart(const testing::UnitTest& unit) override { inner_->OnEnvironmentsTearDownStart(unit); }
  void OnEnvironmentsTearDownEnd(const testing::UnitTest& unit) override { inner_->OnEnvironmentsTearDownEnd(unit); }
  void OnTestIterationEnd(const testing::UnitTest& unit, int iteration) override {
    inner_->OnTestIterationEnd(unit, iteration);
  }
  void OnTestProgramEnd(const testing::UnitTest& unit) override { inner_->OnTestProgramEnd(unit); }

  void OnTestEnd(const testing::TestInfo& info) override {
    const std::optional<long> elapsed = worker_time(info);
    if (!elapsed || info.result()->Skipped()) {
      inner_->OnTestEnd(info);
      return;
    }
    const long elapsed_ms = *elapsed;
    const bool passed = info.result()->Passed();
    // As GoogleTest's brief printer: only failures.
    if (passed && GTEST_FLAG_GET(brief)) return;
    const char* status = passed ? "[       OK ] " : "[  FAILED  ] ";
    if (testing::internal::ShouldUseColor(::isatty(STDOUT_FILENO) != 0)) {
      std::printf("\033[0;3%cm%s\033[m", passed ? '2' : '1', status);
    } else {
      std::printf("%s", status);
    }
    std::printf("%s.%s", info.test_suite_name(), info.name());
    if (GTEST_FLAG_GET(print_time)) std::printf(" (%ld ms)", elapsed_ms);
    std::printf("\n");
    std::fflush(stdout);
  }

 private:
  std::optional<long> worker_time(const testing::TestInfo& info) const {
    if (std::string_view(info.test_suite_name()) != kSuiteName) return std::nullopt;
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      if (checks_[i].name == info.name()) return parallel_.elapsed_ms(i);
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::TestEventListener> inner_;
  std::span<const CheckDescriptor> checks_;
  const ParallelChecks& parallel_;
};

// GoogleTest removes the flags it knows from argv and leaves everything else.
// The suite's parser has refused everything GoogleTest does not take
// already; should the two ever disagree, what is left is an error here.
bool command_line_is_valid(int argc, char** argv) {
  if (argc <= 1) return true;
  std::fprintf(stderr, "%s: unknown option '%s'; run %s --help to see the options\n", kProgram, argv[1], kProgram);
  return false;
}

int resolved_jobs(int jobs) {
  if (jobs != 0) return jobs;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxJobs);
}

// What selected nothing, in the words the user gave: the filter only when
// one was given (GoogleTest's default, '*', was not).
std::string describe_selection(const SuiteOptions& options) {
  std::string words;
  for (const std::string& word : options.words) words += (words.empty() ? "" : " ") + word;
  const std::string filter = GTEST_FLAG_GET(filter);
  const std::string filter_part = filter == "*" ? "" : fmt::format("the filter '{}'", filter);
  if (words.empty()) return filter_part;
  const std::string words_part = fmt::format("the words '{}'{}", words, options.exact ? " (--exact)" : "");
  return filter_part.empty() ? words_part : fmt::format("{} and {}", words_part, filter_part);
}

// A line for each word that alone selects no check and is close to one that would.
std::vector<std::string> hints_for_words(std::span<const CheckDescriptor> checks, const SuiteOptions& options) {
  std::vector<std::string_view> names;
  for (const CheckDescriptor& check : checks) names.push_back(check.name);
  std::vector<std::string> lines;
  for (const std::string& word : options.words) {
    SuiteOptions alone = options;
    alone.words = {word};
    const auto selects = [&alone](std::string_view name) { return selected_by_words(name, alone); };
    if (std::any_of(names.begin(), names.end(), selects)) continue;
    const std::string hint = describe_hints(selection_hints(word, names, options.exact));
    if (!hint.empty()) lines.push_back(hint);
  }
  return lines;
}

// The checks that the words and GoogleTest's filter select, in registry order.
std::vector<std::string_view> selection(std::span<const CheckDescriptor> checks, const SuiteOptions& options) {
  std::vector<std::string_view> names;
  for (const CheckDescriptor& check : checks) {
    if (!selected_by_words(check.name, options)) continue;
    if (!matches_test_filter(fmt::format("{}.{}", kSuiteName, check.name), GTEST_FLAG_GET(filter))) continue;
    names.push_back(check.name);
  }
  return names;
}

// --list: the selected checks' names, one a line.
int list_selection(const std::vector<std::string_view>& names) {
  for (const std::string_view name : names) std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  return 0;
}

// Help is help: the suite's own usage first, then GoogleTest's flags, and
// no check runs.
int print_help(const char* program) {
  std::printf("%s\n", suite_help().c_str());
  std::fflush(stdout);
  std::string name = program, flag = "--help";
  std::array<char*, 3> help_argv{name.data(), flag.data(), nullptr};
  int help_argc = 2;
  testing::InitGoogleTest(&help_argc, help_argv.data());  // prints GoogleTest's help
  return 0;
}

// A worker's outcomes go to its parent, which prints them: the worker prints
// no progress of its own.
void silence_progress() {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  delete listeners.Release(listeners.default_result_printer());
}

void time_checks_by_their_workers(std::span<const CheckDescriptor> checks, const ParallelChecks& parallel) {
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  if (printer != nullptr) listeners.Append(new WorkerTimePrinter(printer, checks, parallel));
}

// One line before the first check for each problem that will fail them all.
void warn_of_setup_problems(const SuiteOptions& settings) {
  SetupGiven given;
  given.velk_binary = velk_binary_variable();
  given.tool = tool_binary();
  given.temp_dir = settings.temp_dir.string();
  given.temp_dir_from_tmpdir = settings.temp_dir_from_tmpdir;
  for (const std::string& line : setup_problems(given)) std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

int run_checks(std::span<const CheckDescriptor> checks, const char* source_file, int argc, char** argv) {
  // The one reading of the command line and the environment; every check
  // gets these settings, which outlive them all.
  const std::vector<std::string_view> args(argv, argv + argc);
  static const ParsedCommandLine parsed =
      parse_suite_command_line(args, [](const char* name) { return std::getenv(name); });
  const SuiteOptions& settings = parsed.options;
  if (settings.help) return print_help(argv[0]);
  if (settings.version) {
    std::printf("%s %s\n", kProgram, GOLDEN_LIVE_VERSION);
    return 0;
  }
  // Refused before anything else, so a refused run cannot touch a golden file.
  if (settings.golden_mode.mode == GoldenMode::refused) {
    std::fprintf(stderr, "%s\n", settings.golden_mode.refusal.c_str());
    return kFailed;
  }
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, parsed.error.c_str());
    if (!parsed.suggestion.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, parsed.suggestion.c_str());
    return kFailed;
  }
  // Before any thread starts, so that every thread inherits the blocked signals.
  // A worker tells the suite what it undid; the suite alone says it, once.
  end_suite_on_interrupt(settings.worker ? InterruptReport(send_undone) : InterruptReport(print_interrupt_message));

  const int jobs = resolved_jobs(settings.jobs);
  // GoogleTest owns and deletes the listeners it is given.
  ParallelChecks* parallel =
      jobs > 1 && !settings.worker && !settings.list ? new ParallelChecks(checks, settings, jobs) : nullptr;
  if (parallel != nullptr) testing::UnitTest::GetInstance()->listeners().Append(parallel);
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const CheckDescriptor check = checks[i];
    if (!selected_by_words(check.name, settings)) continue;
    const std::string name(check.name);
    testing::RegisterTest(kSuiteName, name.c_str(), nullptr, nullptr, source_file, check.line,
                          [check, i, source_file, parallel]() -> testing::Test* {
                            return new CheckTest(check, i, source_file, parsed.options, parallel);
                          });
  }

  // As --gtest_color=no, which the command line may still override.
  if (settings.no_color) GTEST_FLAG_SET(color, "no");
  std::vector<std::string> rest = parsed.rest;
  std::vector<char*> gtest_argv = foundation::posix::c_strings(rest);
  int gtest_argc = static_cast<int>(rest.size());
  testing::InitGoogleTest(&gtest_argc, gtest_argv.data());
  if (!command_line_is_valid(gtest_argc, gtest_argv.data())) return kFailed;
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  const std::vector<std::string_view> selected = selection(checks, settings);
  if (selected.empty()) {
    std::fprintf(stderr, "%s: no check matches %s; run %s --list to see their names\n", kProgram,
                 describe_selection(settings).c_str(), kProgram);
    for (const std::string& hint : hints_for_words(checks, settings)) std::fprintf(stderr, "%s: %s\n", kProgram, hint.c_str());
    return kFailed;
  }
  if (settings.list) return list_selection(selected);
  if (settings.worker) {
    silence_progress();
  } else {
    warn_of_setup_problems(settings);
  }
  if (parallel != nullptr) time_checks_by_their_workers(checks, *parallel);
  return RUN_ALL_TESTS() == 0 ? 0 : kFailed;
}

}  // namespace golden
