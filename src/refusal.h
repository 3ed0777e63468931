#pragma once

#include <span>
#include <string_view>

namespace velk {

// Every refusal velk prints: exit 1, and a first line "CODE:subject" on
// stderr that callers match. The commands refuse by naming a row, and the
// help pages and the man page list each command's rows, so what a command
// says it prints and what it prints come from the same place.
//
// A code whose subject differs between commands (READ_FAILED of a directory
// or of an agent) has a row per subject.
enum class Refusal {
  no_dir,
  no_home,
  invalid_id,
  invalid_src,
  invalid_new,
  no_saved_context,
  no_context_to_fork,
  exists,
  exists_id,
  not_listed,
  read_failed_directory,
  read_failed_context,
  read_failed_source,
  save_failed,
  empty_context,
  clear_failed,
  other_repository,
  fork_failed,
  add_failed,
  forget_failed,
  prune_failed,
  prune_presence_failed,
  write_failed_stdout,
  write_failed_context,
  out_of_memory,  // the last: the table has a row for each
};

struct RefusalSpec {
  Refusal refusal;
  std::string_view code;     // as printed, spelling kept for callers: "NO-CONTEXT"
  std::string_view subject;  // what follows the colon, as help shows it: "<id>", "stdout"
  std::string_view meaning;  // for the help: when it is printed
};

// Every row, in the order help lists them.
std::span<const RefusalSpec> all_refusals();

// The row of `refusal`.
const RefusalSpec& refusal_spec(Refusal refusal);

// "NO_HOME:KIV_HOME", "READ_FAILED:<id>": the first line as help shows it.
std::string_view refusal_label(Refusal refusal);

}  // namespace velk
