/*
 * Two thread-local pointers name the innermost CheckScope and its record. The constructor saves
 * the previous pair and the destructor puts it back, so scopes nest but must end on their own
 * thread in reverse order of creation. The free functions act on whatever the pointers name at the
 * call.
 */
#include "check_scope.h"

#include <cstdio>

namespace golden {

namespace {
thread_local CheckScope* current_scope = nullptr;
thread_local CheckRecord* current_record = nullptr;
}

CheckScope::CheckScope(const SuiteOptions& settings)
    : settings_(settings), outer_(current_record), outer_scope_(current_scope) {
  current_record = &record_;
  current_scope = this;
}

CheckScope::~CheckScope() {
  current_record = outer_;
  current_scope = outer_scope_;
}

const SuiteOptions& check_settings() {
  static const SuiteOptions defaults;
  return current_scope != nullptr ? current_scope->settings_ : defaults;
}

void note_launch(const LaunchCommand& command) {
  // A later launch replaces an earlier one, as runs do, while kept sandboxes accumulate.
  if (current_record != nullptr) current_record->launch = command;
}

void note_run(const RunResult& run) {
  if (current_record != nullptr) current_record->run = run;
}

void note_kept_sandbox(const std::filesystem::path& sandbox) {
  if (current_record != nullptr) {
    current_record->kept_sandboxes.push_back(sandbox);
  } else {
    std::fprintf(stderr, "golden_live: kept the sandbox %s\n", sandbox.c_str());
  }
}

}  // namespace golden
