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

std::uintmax_t write_many_agents_registry(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << R"({"version":2,"ids":[)";
  for (int i = 0; i < 1'500'000; ++i) out << (i == 0 ? "" : ",") << R"({"id":"a)" << i << R"("})";
  out << "]}";
  out.close();
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return fs::file_size(file);
}

std::vector<std::size_t> address_space_limits_kib() {
  std::vector<std::size_t> limits;
  for (std::size_t kib = 40'000; kib <= 400'000; kib += 4'000) limits.push_back(kib);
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
