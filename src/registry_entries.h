#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time_text.h"

namespace velk {

// One agent of a registry, as a view: `id` points into the RegistryEntries
// it came from and is valid while they live unchanged.
struct RegistryEntry {
  std::string_view id;
  std::optional<TimePoint> last_active;  // nullopt when absent or when it does not parse
};

// The agents of a registry, each id once, in the order added, stored
// compactly, since a registry may list millions of them in a file of a few
// bytes each: twelve bytes an agent, its id's bytes in blocks, and one and a
// half slots of four bytes in an index by id. Growing never copies what is stored.
class RegistryEntries {
 public:
  // Longest id that can be stored; valid agent ids are far shorter.
  static constexpr std::size_t kMaxIdBytes = 255;
  // An entry's index fits this many bits (its index plus one, in the
  // index's slots), so no more than kMaxEntries can be added.
  static constexpr int kIndexBits = 27;
  static constexpr std::size_t kMaxEntries = (std::size_t{1} << kIndexBits) - 2;
  // An entry's index in the low kIndexBits of a word, with other bits above
  // it: an index slot holds a tag there (and the index plus one, 0 when
  // empty), pick-spec's sort key the age.
  static constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << kIndexBits) - 1;

  RegistryEntries() = default;
  RegistryEntries(RegistryEntries&&) noexcept = default;
  RegistryEntries& operator=(RegistryEntries&&) noexcept = default;

  // Makes room in the index for `most` entries at once, so adding that
  // many never rebuilds it. Its memory is taken from the system only where
  // entries land, so a generous bound costs little.
  void reserve(std::size_t most);

  // Adds an entry, unless one with its id is there: then returns false and
  // changes nothing. Throws std::length_error for an id over kMaxIdBytes,
  // past four GiB of ids or past kMaxEntries.
  bool add(const RegistryEntry& entry);

  // Removes every entry; the index keeps its room.
  void clear();
  std::size_t size() const { return stored_.size(); }
  bool empty() const { return stored_.empty(); }
  RegistryEntry operator[](std::size_t index) const;
  // The id alone, for sorts and look-ups that never need the time.
  std::string_view id(std::size_t index) const { return id_of(stored_[index]); }
  std::optional<std::size_t> index_of(std::string_view id) const;
  // The most slots of the index a lookup of a stored id reads: what a
  // registry's ids cost to find at worst.
  std::size_t longest_probe() const;

  // Iterates entries by value.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = RegistryEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = RegistryEntry;

    const_iterator(const RegistryEntries* entries, std::size_t index) : entries_(entries), index_(index) {}
    RegistryEntry operator*() const { return (*entries_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const RegistryEntries* entries_;
    std::size_t index_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // An id is stored in a block as its length byte and its bytes; `id` is
  // the block's number times kBlockBytes plus the offset in it. The time is
  // the clock's count in two halves, so an entry takes twelve bytes, not
  // sixteen; kUnknownTime stands for nullopt.
  static constexpr std::size_t kBlockBytes = 1 << 16;
  static constexpr std::int64_t kUnknownTime = INT64_MIN;
  struct Stored {
    std::uint32_t time_low;
    std::uint32_t time_high;
    std::uint32_t id;
  };
  struct FreeSlots {
    void operator()(std::uint32_t* slots) const;
  };

  std::uint32_t store_id(std::string_view id);
  std::string_view id_of(const Stored& stored) const;
  static std::uint64_t hash_of(std::string_view id);
  static std::uint32_t tag_of(std::uint64_t hash);
  std::size_t home_of(std::uint64_t hash) const;
  std::size_t next_slot(std::size_t slot) const;
  static std::uint32_t slot_value(std::uint64_t hash, std::size_t index);
  // The slot where `id` (whose hash is `hash`) is, or the empty slot where it would go.
  std::size_t slot_of(std::string_view id, std::uint64_t hash) const;
  void rebuild_index(std::size_t slot_count);

  std::deque<Stored> stored_;
  std::vector<std::string> blocks_;  // each holds at most kBlockBytes, never reallocated
  // Open addressing, linear probing; see slot_value().
  std::unique_ptr<std::uint32_t[], FreeSlots> slots_;
  std::size_t slot_count_ = 0;
};

}  // namespace velk
