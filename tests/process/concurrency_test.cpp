// Many velk processes writing at once: context-save and fork on overlapping
// ids must lose nothing, half-write nothing and leave no temp file.

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "velk_process.h"

namespace velk_test {
namespace {

constexpr std::string_view kOriginText = "origin text";

struct Writer {
  std::vector<std::string> args;  // after "live"
  Outcome result;
};

std::string shared_id(int i) { return "shared-" + std::to_string(i % 5); }

// 50 context-saves on five ids, and 50 forks from "origin": 40 onto twenty
// child ids (two forks each) and 10 onto the five ids being saved.
std::vector<Writer> writers() {
  std::vector<Writer> all;
  for (int i = 0; i < 50; ++i) all.push_back({{"context-save", shared_id(i), "save-" + std::to_string(i)}, {}});
  for (int j = 0; j < 50; ++j) {
    all.push_back({{"fork", "origin", j < 40 ? "child-" + std::to_string(j % 20) : shared_id(j)}, {}});
  }
  return all;
}

std::vector<std::string> temp_files_under(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST(Concurrency, WritersAtOnceLoseNothing) {
  const World world;
  world.save("origin", std::string(kOriginText));

  std::vector<Writer> all = writers();
  std::latch start(static_cast<std::ptrdiff_t>(all.size()));
  std::vector<std::thread> threads;
  for (Writer& writer : all) {
    threads.emplace_back([&] {
      std::vector<std::string> words = writer.args;
      words.insert(words.begin(), "live");
      const Child child = world.velk(std::move(words));
      start.arrive_and_wait();  // start every process at about the same moment
      writer.result = world.run(child);
    });
  }
  for (auto& thread : threads) thread.join();

  std::map<std::string, std::set<std::string>> allowed;  // id -> texts it may hold
  std::set<std::string> forked;
  for (const Writer& writer : all) {
    const std::string& id = writer.args[writer.args[0] == "fork" ? 2 : 1];
    const Outcome& r = writer.result;
    if (writer.args[0] == "context-save") {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      allowed[id].insert(writer.args[2]);
    } else if (r.exit_code == 0) {
      EXPECT_EQ(r.out, id + "\n");
      forked.insert(id);
      allowed[id].insert(std::string(kOriginText));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "EXISTS:" + id);
    }
  }
  const auto children = std::count_if(forked.begin(), forked.end(), [](const std::string& id) { return id.starts_with("child-"); });
  EXPECT_EQ(children, 20) << "every child id is forked, once";

  for (const auto& [id, texts] : allowed) {
    const std::string text = read_all(world.context_file(id));
    EXPECT_TRUE(texts.contains(text)) << id << " holds '" << text << "'";
  }
  const auto registry = nlohmann::json::parse(read_all(world.registry()));
  std::set<std::string> listed;
  for (const auto& entry : registry.at("ids")) listed.insert(entry.at("id").get<std::string>());
  EXPECT_EQ(listed, forked);
  EXPECT_EQ(registry.at("version"), 2);
  EXPECT_EQ(temp_files_under(world.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace velk_test
