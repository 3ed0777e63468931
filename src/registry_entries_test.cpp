#include "registry_entries.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velk {
namespace {

using namespace std::chrono;

const TimePoint kNoon = sys_days(2026y / 5 / 10) + 12h;

std::string id_number(std::size_t i) { return "agent-" + std::to_string(i); }

// Enough ids to fill several blocks and rebuild the index a few times,
// each read back as it was added, in order, and found by id.
TEST(RegistryEntries, KeepsEveryEntryAsAddedAcrossBlocksAndRebuilds) {
  constexpr std::size_t kCount = 40'000;  // about six blocks of ids
  RegistryEntries entries;
  for (std::size_t i = 0; i < kCount; ++i) {
    const auto time = i % 3 == 0 ? std::nullopt : std::optional(kNoon + seconds(i));
    ASSERT_TRUE(entries.add({id_number(i), time})) << i;
  }
  ASSERT_EQ(entries.size(), kCount);
  std::size_t i = 0;
  for (const RegistryEntry entry : entries) {
    ASSERT_EQ(entry.id, id_number(i));
    EXPECT_EQ(entry.last_active, i % 3 == 0 ? std::nullopt : std::optional(kNoon + seconds(i))) << i;
    EXPECT_EQ(entries.index_of(entry.id), i);
    ++i;
  }
  EXPECT_EQ(i, kCount);
  EXPECT_EQ(entries.index_of("agent-x"), std::nullopt);
}

TEST(RegistryEntries, ARepeatedIdIsRefusedAndTheFirstKept) {
  RegistryEntries entries;
  EXPECT_TRUE(entries.add({"doyle", kNoon}));
  EXPECT_TRUE(entries.add({"ada", std::nullopt}));
  EXPECT_FALSE(entries.add({"doyle", std::nullopt}));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries.add({"ada", kNoon}));
  EXPECT_EQ(entries[0].last_active, kNoon);
  EXPECT_EQ(entries[1].last_active, std::nullopt);
  EXPECT_TRUE(entries.add({"Ada", kNoon}));  // ids differ by case
}

// Times keep every nanosecond; the one that stands for an unknown time
// moves a nanosecond rather than be lost.
TEST(RegistryEntries, TimesAreKeptToTheNanosecond) {
  const TimePoint times[] = {kNoon + nanoseconds(1), TimePoint::max(), TimePoint::min() + nanoseconds(1),
                             TimePoint(TimePoint::duration(-1))};
  RegistryEntries entries;
  for (std::size_t i = 0; i < std::size(times); ++i) entries.add({id_number(i), times[i]});
  for (std::size_t i = 0; i < std::size(times); ++i) EXPECT_EQ(entries[i].last_active, times[i]) << i;
  entries.add({"earliest", TimePoint::min()});
  EXPECT_EQ(entries[entries.size() - 1].last_active, TimePoint::min() + nanoseconds(1));
}

TEST(RegistryEntries, IdsUpToTheLimitAreStoredAndLongerOnesRefused) {
  RegistryEntries entries;
  const std::string longest(RegistryEntries::kMaxIdBytes, 'x');
  ASSERT_TRUE(entries.add({longest, std::nullopt}));
  EXPECT_EQ(entries[0].id, longest);
  EXPECT_THROW(entries.add({longest + "x", std::nullopt}), std::length_error);
  EXPECT_EQ(entries.size(), 1u);
}

// Clearing keeps the index's room but forgets every id in it.
TEST(RegistryEntries, AfterClearingNoIdIsFoundAndEachCanBeAddedAgain) {
  RegistryEntries entries;
  entries.reserve(1000);
  for (std::size_t i = 0; i < 1000; ++i) entries.add({id_number(i), std::nullopt});
  entries.clear();
  EXPECT_TRUE(entries.empty());
  for (std::size_t i = 0; i < 1000; ++i) EXPECT_EQ(entries.index_of(id_number(i)), std::nullopt) << i;
  EXPECT_TRUE(entries.add({id_number(7), kNoon}));
  EXPECT_EQ(entries.index_of(id_number(7)), 0u);
  EXPECT_EQ(entries[0].last_active, kNoon);
}

// Ids that an unkeyed index (std::hash, fixed and public, cut to 32 bits
// with the slot and the tag both from its top) puts in one cluster, all
// with one tag: the ids a hostile file would hold. Found by trying names.
std::vector<std::string> ids_colliding_unkeyed(std::size_t count) {
  constexpr std::uint32_t kTopBitsZero = std::uint32_t{1} << 27;
  std::vector<std::string> ids;
  for (std::size_t n = 0; ids.size() < count; ++n) {
    std::string id = "c" + std::to_string(n);
    if (static_cast<std::uint32_t>(std::hash<std::string_view>{}(id)) < kTopBitsZero) ids.push_back(std::move(id));
  }
  return ids;
}

// Under the process's keyed hash they probe as random ids do: the
// unkeyed index read each of them through one cluster of all the others.
TEST(RegistryEntries, IdsMadeToCollideProbeAsRandomOnesDo) {
  constexpr std::size_t kCount = 20'000;
  constexpr std::size_t kLongestAllowed = 100;  // random ids at this load: a few dozen
  const std::vector<std::string> ids = ids_colliding_unkeyed(kCount);
  RegistryEntries entries;
  for (const std::string& id : ids) ASSERT_TRUE(entries.add({id, std::nullopt})) << id;
  EXPECT_LE(entries.longest_probe(), kLongestAllowed);
  for (std::size_t i = 0; i < kCount; i += 997) EXPECT_EQ(entries.index_of(ids[i]), i) << ids[i];

  // Read again after a repeated "ids": clearing finds each slot it empties.
  entries.clear();
  for (const std::string& id : ids) ASSERT_EQ(entries.index_of(id), std::nullopt) << id;
  for (std::size_t i = kCount; i-- > 0;) ASSERT_TRUE(entries.add({ids[i], std::nullopt})) << ids[i];
  EXPECT_LE(entries.longest_probe(), kLongestAllowed);
  EXPECT_EQ(entries.index_of(ids[0]), kCount - 1);
}

TEST(RegistryEntries, TheLongestProbeCountsTheSlotsALookupReads) {
  RegistryEntries entries;
  EXPECT_EQ(entries.longest_probe(), 0u);
  entries.add({"doyle", std::nullopt});
  EXPECT_EQ(entries.longest_probe(), 1u);
}

}  // namespace
}  // namespace velk
