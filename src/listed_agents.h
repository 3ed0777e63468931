#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor_io.h"
#include "registry_entries.h"

namespace velk {

// The agents a registry lists, looked for in one of the tool home's
// directories named by agent id (velkery/, psyches/tracked/agents/). The
// tool home is shared by every repository of a person and only grows, so
// what a command pays must follow the agents it asks about, not what else
// the directory holds: up to kMostAgentsLookedUpOneByOne of them are looked
// up one by one, a path look-up each; more, and one read of the directory
// beats a look-up each (a million failed look-ups cost more than reading
// the names there), its names matched against the registry's index. Only
// the names of listed agents are kept, a byte each.

// Above this many agents asked about, the directory is read whole. Counting
// its entries would mean reading it, so the count asked about decides.
inline constexpr std::size_t kMostAgentsLookedUpOneByOne = 4096;

// What stands at <dir>/<id>, a link not followed.
enum class Standing : std::uint8_t { nothing, directory, link, other };

struct StandingLook {
  Standing standing = Standing::nothing;
  int error = 0;  // it could not be looked at (errno): never taken for nothing
};

class ListedAgentsDirectory {
 public:
  // Opens `dir` to ask about `asked` of the agents in `listed` (which must
  // outlive this). A missing `dir` holds nothing; one that cannot be opened
  // sets error() ("cannot read <dir>: <reason>").
  ListedAgentsDirectory(std::filesystem::path dir, const RegistryEntries& listed, std::size_t asked);

  const std::string& error() const { return error_; }
  const std::filesystem::path& path() const { return dir_; }
  bool read_whole() const { return read_whole_; }
  // The directory, open (-1 when it is missing): what is below an agent's
  // name there is reached from it, its own path never walked again.
  int fd() const { return fd_.get(); }

  // What stands at <dir>/<id of listed entry `index`>: from the one read,
  // else looked up now.
  StandingLook at(std::size_t index) const;
  // What stands at <dir>/<name>, looked up now: `name` a valid agent id, or
  // a path below one ("<id>/live_context.md").
  StandingLook look_up(std::string_view name) const;

 private:
  void read_names();

  std::filesystem::path dir_;
  const RegistryEntries* listed_;
  Fd fd_;
  bool read_whole_ = false;
  std::vector<std::uint8_t> standing_;  // per listed entry: a Standing, or kUnread when read whole
  std::string error_;
};

}  // namespace velk
