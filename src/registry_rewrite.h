#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "time_text.h"

namespace velk {

// Recording an agent in registry text by splicing, not by re-serialising:
// the text is scanned once for where the members `fork` changes start and
// end, and the new text is the old one with a few small edits. Everything
// else, unknown members and their numbers, spacing, entries the readers
// skip, is copied byte for byte, so the output is never more than a few
// hundred bytes longer than the input, and nesting costs nothing but a
// counter.

// Deeper nesting than this is refused: a registry nests three levels, and
// a file nesting thousands is a hostile one rather than a registry.
inline constexpr std::size_t kMaxRegistryDepth = 512;

// One change: `erase` bytes at `at` replaced by `insert`.
struct RegistryEdit {
  std::size_t at = 0;
  std::size_t erase = 0;
  std::string insert;
};

// Finds the edits as the bytes go by, so a file need not be in memory.
// The text must already have been read as a usable registry; anything the
// scan does not expect (the file changed in between) makes it fail.
class RegistryRewriter {
 public:
  RegistryRewriter(std::string_view id, TimePoint now);
  ~RegistryRewriter();
  RegistryRewriter(const RegistryRewriter&) = delete;
  RegistryRewriter& operator=(const RegistryRewriter&) = delete;

  // The next bytes of the text. Returns false once the scan failed.
  bool feed(std::string_view bytes);

  // After the last bytes: the edits in order of `at`, or an empty list with
  // `*problem` set ("nests deeper than 512 levels", say).
  std::vector<RegistryEdit> finish(std::string* problem);

 private:
  struct Scan;
  std::unique_ptr<Scan> scan_;
};

// The registry text of a file that does not exist yet, listing only `id`.
std::string new_registry_text(std::string_view id, TimePoint now);

// `text` with `edits` (in order of `at`) applied.
std::string apply_registry_edits(std::string_view text, const std::vector<RegistryEdit>& edits);

}  // namespace velk
