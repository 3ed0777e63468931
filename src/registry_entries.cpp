#include "registry_entries.h"

#include "keyed_hash.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace velk {

namespace {

// A third of the slots empty at least: a new id probes about five slots on
// average. A probe compares ids only when the slot's tag, five bits of the
// id's hash apart from those that chose its slot, matches.
std::size_t slots_for(std::size_t entries) { return std::max<std::size_t>(16, entries * 3 / 2 + 1); }

}  // namespace

void RegistryEntries::FreeSlots::operator()(std::uint32_t* slots) const { std::free(slots); }

void RegistryEntries::reserve(std::size_t most) {
  if (slots_for(most) > slot_count_) rebuild_index(slots_for(most));
}

// calloc, not new[]: the system hands out zeroed pages as they are first
// touched, so slots no entry lands in cost no memory.
void RegistryEntries::rebuild_index(std::size_t slot_count) {
  if (slot_count > UINT32_MAX) throw std::length_error("too many agents to index");
  auto* fresh = static_cast<std::uint32_t*>(std::calloc(slot_count, sizeof(std::uint32_t)));
  if (fresh == nullptr) throw std::bad_alloc();
  slots_.reset(fresh);
  slot_count_ = slot_count;
  // The ids are distinct: each goes in the first empty slot of its probe.
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    const std::uint64_t hash = hash_of(id_of(stored_[i]));
    std::size_t slot = home_of(hash);
    while (slots_[slot] != 0) slot = next_slot(slot);
    slots_[slot] = slot_value(hash, i);
  }
}

// The ids come from a file anyone may have written, so the hash is keyed
// with this process's secret: no file can be made whose ids land in one
// cluster, and the longest probe is that of random ids. The slot comes from
// the hash's high half, the tag from its low bits.
std::uint64_t RegistryEntries::hash_of(std::string_view id) { return keyed_hash(id); }

std::uint32_t RegistryEntries::tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash) & ~kIndexMask; }

std::size_t RegistryEntries::home_of(std::uint64_t hash) const { return static_cast<std::size_t>(((hash >> 32) * slot_count_) >> 32); }

std::uint32_t RegistryEntries::slot_value(std::uint64_t hash, std::size_t index) {
  return tag_of(hash) | static_cast<std::uint32_t>(index + 1);
}

std::size_t RegistryEntries::next_slot(std::size_t slot) const { return slot + 1 == slot_count_ ? 0 : slot + 1; }

std::size_t RegistryEntries::slot_of(std::string_view id, std::uint64_t hash) const {
  // The hash scaled onto the slots, then the next slots in turn.
  const std::uint32_t tag = tag_of(hash);
  std::size_t slot = home_of(hash);
  for (std::uint32_t value; (value = slots_[slot]) != 0; slot = next_slot(slot)) {
    if ((value & ~kIndexMask) == tag && id_of(stored_[(value & kIndexMask) - 1]) == id) break;
  }
  return slot;
}

std::size_t RegistryEntries::longest_probe() const {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    std::size_t probes = 1;
    for (std::size_t slot = home_of(hash_of(id_of(stored_[i]))); (slots_[slot] & kIndexMask) != i + 1; slot = next_slot(slot)) {
      ++probes;
    }
    longest = std::max(longest, probes);
  }
  return longest;
}

bool RegistryEntries::add(const RegistryEntry& entry) {
  if (stored_.size() >= kMaxEntries) throw std::length_error("too many agents to index");
  if (slots_for(stored_.size() + 1) > slot_count_) rebuild_index(2 * slots_for(stored_.size() + 1));
  const std::uint64_t hash = hash_of(entry.id);
  const std::size_t slot = slot_of(entry.id, hash);
  if (slots_[slot] != 0) return false;
  std::int64_t time = kUnknownTime;
  if (entry.last_active) {
    // The one time that would read as unknown is moved a nanosecond on.
    time = std::max(entry.last_active->time_since_epoch().count(), kUnknownTime + 1);
  }
  const auto bits = static_cast<std::uint64_t>(time);
  stored_.push_back(Stored{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32), store_id(entry.id)});
  slots_[slot] = slot_value(hash, stored_.size() - 1);
  return true;
}

// Keeps the index's memory: a registry may name "ids" many times, and
// taking and zeroing the whole index each time would cost far more than the
// entries themselves. Only the slots in use are emptied, found by index,
// not by id, latest first: an entry's probe only passed slots of entries
// added before it, which are still in place when it is reached.
void RegistryEntries::clear() {
  for (std::size_t i = stored_.size(); i-- > 0;) {
    std::size_t slot = home_of(hash_of(id_of(stored_[i])));
    while ((slots_[slot] & kIndexMask) != i + 1) slot = next_slot(slot);
    slots_[slot] = 0;
  }
  stored_.clear();
  blocks_.clear();
}

std::uint32_t RegistryEntries::store_id(std::string_view id) {
  if (id.size() > kMaxIdBytes) throw std::length_error("an agent id too long to store");
  if (blocks_.empty() || blocks_.back().size() + 1 + id.size() > kBlockBytes) {
    if (blocks_.size() >= (std::size_t{1} << 32) / kBlockBytes) throw std::length_error("too many agent ids to store");
    blocks_.emplace_back().reserve(kBlockBytes);
  }
  std::string& block = blocks_.back();
  const std::size_t at = (blocks_.size() - 1) * kBlockBytes + block.size();
  block += static_cast<char>(id.size());
  block += id;
  return static_cast<std::uint32_t>(at);
}

std::string_view RegistryEntries::id_of(const Stored& stored) const {
  const std::string& block = blocks_[stored.id / kBlockBytes];
  const std::size_t at = stored.id % kBlockBytes;
  return std::string_view(block).substr(at + 1, static_cast<unsigned char>(block[at]));
}

RegistryEntry RegistryEntries::operator[](std::size_t index) const {
  const Stored& stored = stored_[index];
  const auto time = static_cast<std::int64_t>((std::uint64_t{stored.time_high} << 32) | stored.time_low);
  RegistryEntry entry{id_of(stored), std::nullopt};
  if (time != kUnknownTime) entry.last_active = TimePoint(TimePoint::duration(time));
  return entry;
}

std::optional<std::size_t> RegistryEntries::index_of(std::string_view id) const {
  if (slot_count_ == 0) return std::nullopt;
  const std::uint32_t found = slots_[slot_of(id, hash_of(id))];
  if (found == 0) return std::nullopt;
  return (found & kIndexMask) - 1;
}

}  // namespace velk
