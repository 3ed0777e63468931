/*
 * Lays out the directories and files a velk process runs with, describes the child process to
 * start there, and finds the address-space limits for tests that make velk run out of memory. A
 * World's paths all derive from its one temporary directory, and its files are written straight to
 * disk, without velk. The limits build on a single search that starts velk many times and whose
 * result is kept.
 */
#include "world.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "registry.h"

namespace velk_test {

const std::uintmax_t kRegistryCapBytes = velk::kMaxRegistryBytes;

World::World() : dir_(fs::temp_directory_path(), "velk_process_test") { fs::create_directories(repo()); }

fs::path World::context_file(const std::string& id) const {
  return home() / "psyches/tracked/agents" / id / "live_context.md";
}

void World::save(const std::string& id, const std::string& text) const { write_bytes(context_file(id), text); }

void World::write_registry(const std::string& text) const { write_bytes(registry(), text); }

void World::add_running_agent(const std::string& id) const {
  const fs::path record = home() / "velkery" / id;
  // `id` enters the JSON unescaped, so it must hold no quote or backslash. The pid belongs to a
  // process that is sure to be alive while the test runs.
  write_bytes(record / "info.json", R"({"velk_id":")" + id + R"(","started":"2026-01-01T00:00:00Z","pid":)" +
                                        std::to_string(::getpid()) + "}");
  write_bytes(record / "ready", "");
}

Child World::velk(std::vector<std::string> args) const {
  Child child;
  child.args = std::move(args);
  child.env = {"KIV_HOME=" + home().string(), "HOME=" + path().string()};
  child.cwd = repo();
  return child;
}

std::uintmax_t write_many_agents_registry(const fs::path& file, int count) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << R"({"version":2,"ids":[)";
  for (int i = 0; i < count; ++i) out << (i == 0 ? "" : ",") << R"({"id":"a)" << i << R"("})";
  out << "]}";
  // Closing first flushes the buffer: a failed last write then shows in the stream's state, and
  // file_size() counts every byte.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return fs::file_size(file);
}

namespace {

bool starts_under(std::size_t limit_kib) {
  Child child;
  child.args = {"--version"};
  child.address_space_kib = limit_kib;
  const Outcome outcome = run_velk(child);
  return outcome.exit_code == 0 && outcome.out.starts_with("velk ");
}

std::size_t find_lowest_starting_limit_kib() {
  constexpr std::size_t kHighest = 1'000'000;  // a limit no build of velk needs to start
  if (!starts_under(kHighest)) throw std::runtime_error("velk --version fails under any address-space limit");
  std::size_t fails = 0, starts = kHighest;  // velk fails to start under `fails` and starts under `starts`
  // Each round halves the gap: the first tries 500,000, and after fourteen about 61 KiB are left,
  // which ends the search.
  while (starts - fails > 64) {
    const std::size_t middle = fails + (starts - fails) / 2;
    (starts_under(middle) ? starts : fails) = middle;
  }
  // Near the edge where the stack lands decides, from run to run: the
  // lowest limit is one it starts under every time.
  const auto starts_every_time = [](std::size_t limit_kib) {
    for (int run = 0; run < 5; ++run) {
      if (!starts_under(limit_kib)) return false;
    }
    return true;
  };
  while (!starts_every_time(starts)) starts += 64;
  return starts;
}

}  // namespace

std::size_t lowest_starting_limit_kib() {
  static const std::size_t lowest = find_lowest_starting_limit_kib();
  return lowest;
}

// For a file of 600 KiB the limits run from lowest + 600 to lowest + 9000 in steps of 100, 85 in
// all. The file must have at least 6 KiB, or the step rounds down to zero and the loop does not
// end.
std::vector<std::size_t> address_space_limits_kib(std::uintmax_t file_bytes) {
  std::vector<std::size_t> limits;
  const std::size_t lowest = lowest_starting_limit_kib();
  const std::size_t file_kib = file_bytes / 1024;
  for (std::size_t kib = lowest + file_kib; kib <= lowest + 15 * file_kib; kib += file_kib / 6) limits.push_back(kib);
  return limits;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velk_test
