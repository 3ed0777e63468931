/*
 * Holds one shared table of registries that must be refused, each row pairing a way to create it
 * with the reason expected. A row carries either literal bytes or a build function, and make()
 * picks between them to put the row on disk at the caller's path.
 */
#include "foundation/unusable_registries.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>

namespace foundation {

namespace fs = std::filesystem;

namespace {

// The most a registry may hold for velk to read it, as velk documents it.
constexpr std::uintmax_t kRegistryCapBytes = std::uintmax_t{1} << 30;

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  // Flushing here turns a failed open or write into an exception; the destructor would swallow it.
  if (!out.flush()) throw std::system_error(errno, std::generic_category(), "write " + file.string());
}

}  // namespace

void UnusableRegistry::make(const fs::path& registry) const {
  // A set build wins, and bytes is then ignored.
  if (build) {
    build(registry);
  } else {
    write_bytes(registry, bytes);
  }
}

const std::vector<UnusableRegistry>& unusable_registries() {
  // Built once, on the first call, so the returned reference stays valid for later callers. The
  // nested row closes all its brackets, leaving depth as its only fault.
  static const std::vector<UnusableRegistry> rows = {
      {"not JSON", R"({"version":2,"ids":[)", nullptr, "not valid JSON at line 1, column 21: invalid value"},
      {"another version", R"({"version":3,"ids":[]})", nullptr, "unsupported registry version 3 (expected 2)"},
      {"nested 100,000 levels", R"({"version":2,"deep":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
       nullptr, "the registry nests deeper than 512 levels"},
      {"a FIFO", "",
       [](const fs::path& r) {
         if (::mkfifo(r.c_str(), 0644) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo " + r.string());
       },
       "not a regular file (a FIFO)"},
      {"a link to /dev/zero", "", [](const fs::path& r) { fs::create_symlink("/dev/zero", r); },
       "not a regular file (a character device)"},
      {"a link to nothing", "", [](const fs::path& r) { fs::create_symlink("gone.json", r); },
       "is a symbolic link to gone.json, which does not exist; create the file it names, or remove the link", true},
      {"a directory", "", [](const fs::path& r) { fs::create_directory(r); }, "not a regular file (a directory)"},
      {"a file over the cap", "",
       [](const fs::path& r) {
         // The file must exist before resize_file can extend it.
         write_bytes(r, R"({"version":2,"ids":[]})");
         // One byte past the cap: 1073741824 + 1 = 1073741825. The reason below spells the cap
         // out, so the two must change together.
         fs::resize_file(r, kRegistryCapBytes + 1);  // sparse: no disk used
       },
       "larger than 1073741824 bytes"},
  };
  return rows;
}

}  // namespace foundation
