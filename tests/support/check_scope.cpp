/*
 * Keeps one pointer per thread to the record of the innermost living CheckScope, through which the
 * note functions write.
 */
#include "check_scope.h"

#include <cstdio>

namespace golden {

namespace {
thread_local CheckRecord* current_record = nullptr;
}

CheckScope::CheckScope() : outer_(current_record) { current_record = &record_; }

// Puts back the enclosing scope's record, or null, so nested scopes must end innermost first.
CheckScope::~CheckScope() { current_record = outer_; }

void note_launch(const LaunchCommand& command) {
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
