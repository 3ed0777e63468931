#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace foundation {

// A registry file velk cannot use: how to make one and the reason velk
// gives for it, word for word. The unit tests of the
// registry, the fork and forget tests of the tool, in-process and as a
// process, walk the same rows, so a change of wording or of a limit is made
// here once.
struct UnusableRegistry {
  std::string name;
  // The bytes of the file, for a row made of bytes; empty for one made by `build`.
  std::string bytes;
  std::function<void(const std::filesystem::path& registry)> build;
  std::string reason;  // a part of what velk says, or all of it
  // Only the commands that write the registry refuse it; those that only
  // read it (list, pick-spec) take it for no registry at all, silently.
  bool only_writers_refuse = false;

  // Makes `registry` (its directory exists, the file does not) this kind of
  // unusable. Throws std::system_error naming the call that failed.
  void make(const std::filesystem::path& registry) const;
};

// JSON that is broken, of another version, nested too deep; a FIFO, a
// character device, a link to nothing, a directory, a file over the size
// velk reads (sparse: no disk used).
const std::vector<UnusableRegistry>& unusable_registries();

}  // namespace foundation
