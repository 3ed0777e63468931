#pragma once

// One user's world for a test of velk as a process: a fresh directory
// holding a tool home and a repository, the files a test puts there, and
// velk started in that repository with that home.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher.h"
#include "foundation/fixtures.h"
#include "foundation/temp_dir.h"

namespace velk_test {

namespace fs = std::filesystem;

// The most a registry file may hold for velk to read it, as velk defines it.
extern const std::uintmax_t kRegistryCapBytes;

// A registry that lists one agent, doyle, last active 2026-05-10T14:00:00Z.
inline const std::string kOneAgentRegistry{foundation::kOneAgentRegistry};

// The registry's path under a repository.
inline constexpr const char* kRegistry = ".claude/LIVE_AGENT_IDS.json";

class World {
 public:
  // The repository exists (empty); the tool home does not, until a file is put there.
  World();

  const fs::path& path() const { return dir_.path(); }
  fs::path home() const { return path() / "home"; }
  fs::path repo() const { return path() / "repo"; }
  fs::path registry() const { return repo() / kRegistry; }
  fs::path nowhere() const { return path() / "nowhere"; }  // a path that is nothing
  fs::path context_file(const std::string& id) const;

  // Saves `text` as the context of `id`, as velk would find it.
  void save(const std::string& id, const std::string& text = "saved context\n") const;
  // Writes `text` as the repository's registry.
  void write_registry(const std::string& text) const;
  // A presence record of `id`, online: its pid is this test's.
  void add_running_agent(const std::string& id) const;

  // velk with `args` (after the program name), in the repository, with this
  // home as KIV_HOME and this directory as HOME; the rest as Child has it.
  Child velk(std::vector<std::string> args) const;
  Outcome run(const Child& child) const { return run_velk(child); }
  Outcome run(std::vector<std::string> args) const { return run_velk(velk(std::move(args))); }

 private:
  foundation::TempDir dir_;
};

// Writes a registry of 1.5 million valid agents as `file`, creating its
// directory; returns its size: 26 MB of file, several times that once
// read; under `ulimit -v` it makes velk run out of memory on purpose.
// Written piece by piece: a test that held it would count it in the peak
// memory of every child it starts afterwards. Throws on failure.
std::uintmax_t write_many_agents_registry(const fs::path& file);

// Address-space limits (KiB, ascending) to run a command on
// write_many_agents_registry()'s file under, when it must run out of memory
// after reading the agents: from under what reading them needs to over what
// a whole run needs, in steps finer than the range between. Tests walk up
// them, so a change in the tool's memory use moves that range but breaks no
// test.
std::vector<std::size_t> address_space_limits_kib();

// Writes `bytes` as the whole of `file`, creating its directory. Throws on failure.
void write_bytes(const fs::path& file, const std::string& bytes);

// The whole of `file`; empty when it cannot be read.
std::string read_all(const fs::path& file);

using foundation::sorted_names_in;

}  // namespace velk_test
