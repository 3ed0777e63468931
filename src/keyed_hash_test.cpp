#include "keyed_hash.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace velk {
namespace {

// The key 00 01 … 0f.
constexpr HashKey kCountingKey{0x0706050403020100, 0x0f0e0d0c0b0a0908};

std::string counting_bytes(std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// The published SipHash-2-4 values for the counting key and messages
// 00 01 … of these lengths: the rounds, the padding and the length byte
// are SipHash's. SipHash-1-3 is the same code with fewer rounds.
TEST(KeyedHash, SipHash24GivesThePublishedValues) {
  EXPECT_EQ(siphash24(kCountingKey, counting_bytes(0)), 0x726fdb47dd0e0e31u);
  EXPECT_EQ(siphash24(kCountingKey, counting_bytes(15)), 0xa129ca6149be45e5u);
  EXPECT_EQ(siphash24(kCountingKey, counting_bytes(8)), 0x93f5f5799a932462u);
}

// Another key, another hash; fewer rounds, another hash.
TEST(KeyedHash, TheKeyAndTheRoundsChangeEveryValue) {
  const HashKey other{kCountingKey.k0 + 1, kCountingKey.k1};
  for (const std::string text : {"", "a", "agent-1", "an id longer than sixteen bytes"}) {
    EXPECT_NE(siphash13(kCountingKey, text), siphash13(other, text)) << text;
    EXPECT_NE(siphash13(kCountingKey, text), siphash24(kCountingKey, text)) << text;
  }
}

bool sixteen_threes(std::span<unsigned char> bytes) {
  for (unsigned char& byte : bytes) byte = 3;
  return true;
}
bool failing_source(std::span<unsigned char>) { return false; }

TEST(KeyedHash, TheKeyIsTheRandomSourcesBytes) {
  EXPECT_EQ(make_hash_key(sixteen_threes), (HashKey{0x0303030303030303, 0x0303030303030303}));
  unsigned char bytes[32] = {};
  ASSERT_TRUE(system_random(bytes));
  EXPECT_NE(std::string(reinterpret_cast<char*>(bytes), 32), std::string(32, '\0'));
}

// A random source that fails still gives a key no file can know in
// advance: never zero, never the same twice (the clocks move on; the
// pauses outlast the coarsest clock's tick).
TEST(KeyedHash, WithoutTheRandomSourceEachKeyIsAnother) {
  constexpr int kKeys = 5;
  std::set<std::pair<std::uint64_t, std::uint64_t>> keys;
  for (int i = 0; i < kKeys; ++i) {
    const HashKey key = make_hash_key(failing_source);
    EXPECT_NE(key, HashKey{});
    keys.insert({key.k0, key.k1});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(keys.size(), std::size_t{kKeys});
}

TEST(KeyedHash, TheProcessKeepsOneKey) {
  EXPECT_EQ(&process_hash_key(), &process_hash_key());
  EXPECT_NE(process_hash_key(), HashKey{});
  EXPECT_EQ(keyed_hash("doyle"), siphash13(process_hash_key(), "doyle"));
}

}  // namespace
}  // namespace velk
