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

// Writes a registry of `count` valid agents ("a0", "a1" …) as `file`, creating its
// directory; returns its size: with the 1.5 million agents it writes
// unless told, 26 MB of file, several times that once read; under
// `ulimit -v` it makes velk run out of memory on purpose.
// Written piece by piece: a test that held it would count it in the peak
// memory of every child it starts afterwards. Throws on failure.
std::uintmax_t write_many_agents_registry(const fs::path& file, int count = 1'500'000);

// The lowest `ulimit -v` (KiB) under which the velk under test starts at
// at all, every time: `velk --version` ends with its version. Below it, or
// a few pages below it as the stack lands from run to run, the dynamic loader
// cannot map velk's shared libraries and the process ends before any code
// of velk's runs; where it lies depends on the build (a Debug build's
// libraries and code are bigger), so tests that limit memory count from it.
// Found once, by bisection.
std::size_t lowest_starting_limit_kib();

// Address-space limits (KiB, ascending) to run a command on a file of
// write_many_agents_registry() of `file_bytes` under, when it must run out
// of memory after reading the agents: from under what reading them needs
// to over what a whole run needs, in steps finer than the range between,
// all counted from lowest_starting_limit_kib() and scaled to the file.
// Tests walk up them, so a change in the tool's memory use moves that
// range but breaks no test.
std::vector<std::size_t> address_space_limits_kib(std::uintmax_t file_bytes);

// Writes `bytes` as the whole of `file`, creating its directory. Throws on failure.
void write_bytes(const fs::path& file, const std::string& bytes);

// The whole of `file`; empty when it cannot be read.
std::string read_all(const fs::path& file);

using foundation::sorted_names_in;

}  // namespace velk_test
