#include "refusal.h"

#include <array>
#include <string>

namespace velk {

namespace {

// One row per refusal; the order is the order help lists them in.
constexpr std::array kRefusals{
    RefusalSpec{Refusal::no_dir, "NO_DIR", "<dir>", "-C names a directory velk cannot enter"},
    RefusalSpec{Refusal::no_home, "NO_HOME", "KIV_HOME", "neither KIV_HOME nor HOME is set"},
    RefusalSpec{Refusal::invalid_id, "INVALID_ID", "<id>", "<id> is not a valid agent id"},
    RefusalSpec{Refusal::invalid_src, "INVALID_SRC", "<src>", "<src> is not a valid agent id"},
    RefusalSpec{Refusal::invalid_new, "INVALID_NEW", "<new>", "<new> is not a valid agent id"},
    RefusalSpec{Refusal::no_saved_context, "NO-CONTEXT", "<id>", "<id> has no saved context"},
    RefusalSpec{Refusal::no_context_to_fork, "NO_CONTEXT", "<src>", "<src> has no saved context"},
    RefusalSpec{Refusal::exists, "EXISTS", "<new>", "<new> already has a saved context"},
    RefusalSpec{Refusal::exists_id, "EXISTS", "<id>", "<id> already has a saved context"},
    RefusalSpec{Refusal::not_listed, "NOT_LISTED", "<id>",
                "the registry that applies here does not list <id>; nothing was changed"},
    RefusalSpec{Refusal::read_failed_directory, "READ_FAILED", "<dir>",
                "the directory it lists cannot be read (not a directory, no permission)"},
    RefusalSpec{Refusal::read_failed_context, "READ_FAILED", "<id>",
                "the saved context cannot be read (not a regular file, an I/O error)"},
    RefusalSpec{Refusal::read_failed_source, "READ_FAILED", "<src>",
                "the saved context of <src> cannot be read (not a regular file, an I/O error)"},
    RefusalSpec{Refusal::save_failed, "SAVE_FAILED", "<id>",
                "the context or its record cannot be written; nothing was changed"},
    RefusalSpec{Refusal::empty_context, "EMPTY_CONTEXT", "<id>",
                "the context to save is empty; nothing was saved (clear-psyche removes a context)"},
    RefusalSpec{Refusal::clear_failed, "CLEAR_FAILED", "<id>", "the context cannot be removed"},
    RefusalSpec{Refusal::other_repository, "OTHER_REPOSITORY", "<id>",
                "the context (or a version kept of it) was saved from another repository; nothing was deleted"},
    RefusalSpec{Refusal::fork_failed, "FORK_FAILED", "<new>",
                "the new context or the registry cannot be written (the registry is unparseable, another "
                "version, not a regular file, a link to nothing, unwritable); no context of <new> is left"},
    RefusalSpec{Refusal::add_failed, "ADD_FAILED", "<registry>",
                "the registry cannot be rewritten (unparseable, another version, nested too deep, not a regular "
                "file, a link to nothing, over 1 GiB or growing past it, unwritable, a linked .claude without a "
                "registry); it is left as it is"},
    RefusalSpec{Refusal::forget_failed, "FORGET_FAILED", "<registry>",
                "the registry cannot be rewritten (unparseable, another version, nested too deep, not a regular "
                "file, a link to nothing, over 1 GiB, unwritable); it is left as it is"},
    RefusalSpec{Refusal::prune_failed, "PRUNE_FAILED", "<registry>",
                "the registry cannot be rewritten (as for FORGET_FAILED), or an agent's saved context or presence "
                "record cannot be looked for; the registry is left as it is"},
    RefusalSpec{Refusal::prune_presence_failed, "PRUNE_FAILED", "<dir>",
                "the tool home does not exist, the presence records cannot be read, or one cannot be removed; "
                "those not listed are kept"},
    RefusalSpec{Refusal::write_failed_stdout, "WRITE_FAILED", "stdout",
                "standard output cannot be written (full, closed, a broken pipe with SIGPIPE ignored)"},
    RefusalSpec{Refusal::write_failed_context, "WRITE_FAILED", "<id>",
                "the context cannot be written to standard output"},
    RefusalSpec{Refusal::out_of_memory, "OUT_OF_MEMORY", "<subcommand>",
                "velk ran out of memory (ulimit -v); the sentence names the step (reading the registry, updating it, "
                "clearing contexts) and what it left: every file it was writing is as it was, unless it says the "
                "registry was updated"},
};

// The labels, made once so callers may keep views of them.
const std::array<std::string, kRefusals.size()>& labels() {
  static const auto made = [] {
    std::array<std::string, kRefusals.size()> out;
    for (std::size_t i = 0; i < kRefusals.size(); ++i) {
      out[i] = std::string(kRefusals[i].code) + ":" + std::string(kRefusals[i].subject);
    }
    return out;
  }();
  return made;
}

// Rows stand in the order of the enum, so a refusal is its row's index.
constexpr bool rows_follow_the_enum() {
  for (std::size_t i = 0; i < kRefusals.size(); ++i) {
    if (kRefusals[i].refusal != static_cast<Refusal>(i)) return false;
  }
  return true;
}
static_assert(rows_follow_the_enum(), "one row per refusal, in the order of the enum");

std::size_t index_of(Refusal refusal) { return static_cast<std::size_t>(refusal); }

}  // namespace

std::span<const RefusalSpec> all_refusals() { return kRefusals; }

const RefusalSpec& refusal_spec(Refusal refusal) { return kRefusals[index_of(refusal)]; }

std::string_view refusal_label(Refusal refusal) { return labels()[index_of(refusal)]; }

}  // namespace velk
