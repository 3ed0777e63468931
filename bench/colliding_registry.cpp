// Writes two registries of the same size: one whose ids an unkeyed index
// would put in one probe cluster, one of ordinary ids of the same lengths
// (names that do not collide), shuffled among those of their length: in
// no order that sorting them could gain from, as the colliding ones.
//   colliding_registry <agents> <colliding.json> <random.json>
// The colliding ids are found by trying names: an id is kept when
// std::hash (fixed and public), cut to 32 bits, has its top five bits zero,
// which is one name in 32. An index that takes its slot from those bits
// scaled onto its slots, and its tag from the top five, puts every kept id
// in the first thirty-second of its slots with one tag: each lookup then
// walks a cluster of all the others and compares their ids.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kIdBytes = "abcdefghijklmnopqrstuvwxyz0123456789";

// Names counted in base 36, after a letter.
std::string name_of(std::uint64_t n) {
  std::string id = "x";
  do {
    id += kIdBytes[n % kIdBytes.size()];
    n /= kIdBytes.size();
  } while (n != 0);
  return id;
}

bool collides_unkeyed(std::string_view id) {
  constexpr std::uint32_t kTopBitsZero = std::uint32_t{1} << 27;
  return static_cast<std::uint32_t>(std::hash<std::string_view>{}(id)) < kTopBitsZero;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: colliding_registry <agents> <colliding.json> <random.json>\n");
    return 2;
  }
  const long agents = std::atol(argv[1]);
  std::ofstream colliding(argv[2], std::ios::binary);
  std::ofstream random(argv[3], std::ios::binary);
  std::vector<std::string> ids, others;
  std::uint64_t n = 0, m = 0;
  for (long i = 0; i < agents; ++i) {
    std::string id, other;
    do id = name_of(n++);
    while (!collides_unkeyed(id));
    do other = name_of(m++);
    while (other.size() < id.size() || collides_unkeyed(other));
    ids.push_back(std::move(id));
    others.push_back(std::move(other));
  }
  // Lengths only grow along the list, so each length is one run.
  std::mt19937_64 rng(static_cast<std::uint64_t>(agents));
  for (auto run = others.begin(); run != others.end();) {
    const auto end = std::find_if(run, others.end(), [&](const std::string& id) { return id.size() != run->size(); });
    std::shuffle(run, end, rng);
    run = end;
  }
  const std::string head = R"({"version":2,"ids":[)";
  colliding << head;
  random << head;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const char* comma = i == 0 ? "" : ",";
    colliding << comma << R"({"id":")" << ids[i] << R"("})";
    random << comma << R"({"id":")" << others[i] << R"("})";
  }
  colliding << "]}";
  random << "]}";
  colliding.close();
  random.close();
  if (!colliding || !random) {
    std::fprintf(stderr, "colliding_registry: cannot write %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  return 0;
}
