#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velk {

// A string hash keyed per process, for tables indexed by outside input (a
// registry's ids): whoever writes the input cannot know the key, so cannot
// choose ids that collide. An unkeyed hash (std::hash's is fixed and
// public) lets a file be made whose every id lands in one probe cluster.

// SipHash's 128-bit key.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  bool operator==(const HashKey&) const = default;
};

// SipHash keyed by `key`: SipHash-1-3 (one round a block, three at the
// end) for tables, as language runtimes key their string hashes, and
// SipHash-2-4, the published reference, which the same code computes.
std::uint64_t siphash13(const HashKey& key, std::string_view text);
std::uint64_t siphash24(const HashKey& key, std::string_view text);

// Fills `bytes` from the system's random source without ever waiting for
// it; false when it cannot (early boot, a kernel or sandbox without it).
using RandomSource = bool (*)(std::span<unsigned char> bytes);
bool system_random(std::span<unsigned char> bytes);

// A key from `source`; when it fails, one mixed from what no file can know
// in advance: the kernel's random bytes given to each program at its start,
// the clocks to the nanosecond, the process id and where the stack, the
// heap and the code were placed.
HashKey make_hash_key(RandomSource source);

// This process's key, made once with system_random.
const HashKey& process_hash_key();

// `text` hashed with this process's key.
inline std::uint64_t keyed_hash(std::string_view text) { return siphash13(process_hash_key(), text); }

// For standard containers of outside input.
struct KeyedStringHash {
  std::size_t operator()(std::string_view text) const { return keyed_hash(text); }
};

}  // namespace velk
