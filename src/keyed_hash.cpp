// SipHash written out here rather than taken from a library: SipHash-1-3
// hashes an id in half the time of libsodium's crypto_shorthash
// (SipHash-2-4), and libsodium asks for sodium_init() first, which may wait
// for the system's random source at early boot; velk must never wait.

#include "keyed_hash.h"

#include <sys/auxv.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace velk {

namespace {

std::uint64_t rotate_left(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1, v1 = rotate_left(v1, 13), v1 ^= v0, v0 = rotate_left(v0, 32);
    v2 += v3, v3 = rotate_left(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotate_left(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotate_left(v1, 17), v1 ^= v2, v2 = rotate_left(v2, 32);
  }
  void absorb(std::uint64_t block, int rounds) {
    v3 ^= block;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= block;
  }
};

// Eight bytes as a little-endian number, whatever the machine's order.
std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
  return value;
}

template <int compression, int finalization>
std::uint64_t siphash(const HashKey& key, std::string_view text) {
  SipState state{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
                 key.k1 ^ 0x7465646279746573};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  for (; left >= 8; bytes += 8, left -= 8) state.absorb(little_endian(bytes, 8), compression);
  state.absorb(little_endian(bytes, left) | (std::uint64_t{text.size() & 0xff} << 56), compression);
  state.v2 ^= 0xff;
  for (int i = 0; i < finalization; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t nanoseconds_of(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t address_of(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// A key mixed from what changes from run to run or from machine to
// machine, none of which a file can know: the kernel's random bytes for
// each program it starts, the clocks, the process id, and where the stack,
// the heap and the code were placed.
HashKey fallback_key() {
  std::uint64_t seed[9] = {};
  if (const auto* at_random = reinterpret_cast<const unsigned char*>(::getauxval(AT_RANDOM))) {
    seed[0] = little_endian(at_random, 8);
    seed[1] = little_endian(at_random + 8, 8);
  }
  seed[2] = nanoseconds_of(CLOCK_REALTIME);
  seed[3] = nanoseconds_of(CLOCK_MONOTONIC);
  seed[4] = nanoseconds_of(CLOCK_PROCESS_CPUTIME_ID);
  seed[5] = static_cast<std::uint64_t>(::getpid());
  seed[6] = address_of(&seed);
  const std::unique_ptr<char> heap(new char);
  seed[7] = address_of(heap.get());
  seed[8] = address_of(reinterpret_cast<const void*>(&fallback_key));
  const std::string_view bytes(reinterpret_cast<const char*>(seed), sizeof seed);
  // Two different fixed keys draw two independent halves from the seed.
  return HashKey{siphash<2, 4>(HashKey{0x0123456789abcdef, 0xfedcba9876543210}, bytes),
                 siphash<2, 4>(HashKey{0x5f3759df0badf00d, 0x9e3779b97f4a7c15}, bytes)};
}

}  // namespace

std::uint64_t siphash13(const HashKey& key, std::string_view text) { return siphash<1, 3>(key, text); }
std::uint64_t siphash24(const HashKey& key, std::string_view text) { return siphash<2, 4>(key, text); }

bool system_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, GRND_NONBLOCK);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

HashKey make_hash_key(RandomSource source) {
  unsigned char bytes[16];
  if (!source(std::span(bytes))) return fallback_key();
  return HashKey{little_endian(bytes, 8), little_endian(bytes + 8, 8)};
}

const HashKey& process_hash_key() {
  static const HashKey key = make_hash_key(system_random);
  return key;
}

}  // namespace velk
