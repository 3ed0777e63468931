/*
 * Tries the parsing of info.json, the verdict of live or stale, and both scans against real files
 * in a temporary directory. The fixture writes records under `velkery` and hands the scans a check
 * backed by a set of pids, so its verdicts do not depend on what the machine happens to run. The
 * two tests with a file for a tool home keep the default check, as no record is reached there. A
 * record that is skipped must show in `problems`, while a directory that cannot be read must show
 * in `error`, and the tests hold the two apart.
 */
#include "presence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "foundation/temp_dir.h"
#include "listed_agents.h"
#include "temp_file.h"

namespace velk {
namespace {

using testing::HasSubstr;

// `velk_id`, `mode` and `parent_pid` have no field in PresenceInfo: members the parser does not
// keep, a null one among them, must not spoil the record.
TEST(PresenceInfo, ReadsPidAndStarted) {
  std::string problem;
  const auto info = parse_presence_info(
      R"({"velk_id":"doyle","started":"2026-05-10T14:00:00Z","mode":"test","pid":512,"parent_pid":null})", &problem);
  ASSERT_TRUE(info) << problem;
  EXPECT_EQ(info->pid, 512);
  EXPECT_EQ(info->started_text, "2026-05-10T14:00:00Z");
  EXPECT_TRUE(info->started.has_value());
}

TEST(PresenceInfo, RefusesImpossiblePids) {
  // 99999999999 fits 64 bits but not a 32-bit pid, and 18446744073709551615 is 2^64-1, which an
  // unchecked conversion to a signed value would turn into -1. The last text lacks its closing
  // brace, so a sound pid does not save a truncated file.
  for (const char* text : {"", "{}", "[]", "null", R"({"pid":0})", R"({"pid":-5})", R"({"pid":"512"})",
                           R"({"pid":5.5})", R"({"pid":99999999999})", R"({"pid":18446744073709551615})",
                           R"({"pid":null})", R"({"pid":512)"}) {
    // Declared anew for each text, so a reason left by the one before cannot satisfy the check
    // that a reason was given.
    std::string problem;
    EXPECT_EQ(parse_presence_info(text, &problem), std::nullopt) << text;
    EXPECT_FALSE(problem.empty()) << text;
  }
}

class PresenceScanTest : public testing::Test {
 protected:
  // `info` is written as given, valid or not; `ready` false leaves out the marker, as for an agent
  // still starting up. A failed ASSERT leaves only this helper, not the test that called it.
  void record(const std::string& id, const std::string& info, bool ready = true) {
    const auto dir = dir_.path() / "velkery" / id;
    ASSERT_EQ(write_file_atomic(dir / "info.json", info), "");
    if (ready) {
      ASSERT_EQ(write_file_atomic(dir / "ready", ""), "");
    }
  }
  PresenceScan scan() {
    // With `running_` as it starts out, pid 100 is the one process that runs; 200 and the rest
    // count as gone.
    return scan_presence(ToolHome(dir_.path()), [this](std::int64_t pid) { return running_.contains(pid); });
  }
  foundation::TempDir dir_;
  std::set<std::int64_t> running_{100};
};

TEST_F(PresenceScanTest, NoVelkeryDirectoryMeansNoRecords) {
  const PresenceScan result = scan();
  EXPECT_TRUE(result.records.empty());
  EXPECT_TRUE(result.problems.empty());
}

// Live needs both the ready marker and a running process.
TEST_F(PresenceScanTest, TellsLiveFromStale) {
  record("live-one", R"({"pid":100})");
  record("dead-one", R"({"pid":200})");
  // Its pid is the running one, so the missing marker alone must make it stale.
  record("not-ready", R"({"pid":100})", false);
  const PresenceScan result = scan();
  // Must stop the test on a short scan: find_record returns nullptr for an id it does not find,
  // and the lines below dereference it.
  ASSERT_EQ(result.records.size(), 3u);
  EXPECT_EQ(find_record(result, "live-one")->state, PresenceState::live);
  EXPECT_EQ(find_record(result, "dead-one")->state, PresenceState::stale);
  EXPECT_EQ(find_record(result, "not-ready")->state, PresenceState::stale);
}

TEST_F(PresenceScanTest, SkipsUnreadableRecordsWithAProblemEach) {
  record("good", R"({"pid":100})");
  record("empty", "");
  record("negative", R"({"pid":-1})");
  std::filesystem::create_directories(dir_.path() / "velkery/dir-info/info.json");
  std::filesystem::create_directories(dir_.path() / "velkery/no-info");
  // This one has no info.json either, yet must give one problem, not two. A leading dot does not
  // hide a directory from the scan; names that start with kStalePresencePrefix are the ones passed
  // over in silence.
  std::filesystem::create_directories(dir_.path() / "velkery/.hidden");
  const PresenceScan result = scan();
  ASSERT_EQ(result.records.size(), 1u);
  EXPECT_EQ(result.records[0].id, "good");
  ASSERT_EQ(result.problems.size(), 5u);
  // Joined into one text because the order of the problems is not part of what is checked.
  std::string all;
  for (const auto& p : result.problems) all += p + "\n";
  for (const char* id : {"empty", "negative", "dir-info", "no-info", ".hidden"}) EXPECT_THAT(all, HasSubstr(id));
}

// A tool home that is a file: nothing can be known, which is not "no records".
TEST_F(PresenceScanTest, AnUnreadableVelkeryIsAnErrorNotAnEmptyScan) {
  // Opening `velkery` below a plain file fails with ENOTDIR, not with the ENOENT of a directory
  // that was never made, and only the latter may be read as "no records".
  const std::filesystem::path home = dir_.path() / "home-file";
  ASSERT_EQ(write_file_atomic(home, "x"), "");
  const PresenceScan result = scan_presence(ToolHome(home));
  EXPECT_EQ(result.error, "cannot read " + (home / "velkery").string() + ": Not a directory");
  EXPECT_TRUE(result.records.empty());
}

// info.json is small; one past the cap is skipped without being read whole.
TEST_F(PresenceScanTest, SkipsAnInfoJsonOverTheCap) {
  // The padding alone is 65536 bytes; the 20 around it bring the file to 65556. The JSON is valid
  // and pid 100 runs, so nothing but the size can cause the skip.
  record("padded", std::string(R"({"pid":100,"pad":")") + std::string(kMaxPresenceInfoBytes, ' ') + "\"}");
  const PresenceScan result = scan();
  EXPECT_TRUE(result.records.empty());
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0], "skipping presence record padded: cannot read " +
                                    (dir_.path() / "velkery/padded/info.json").string() + ": larger than 65536 bytes");
}

TEST(ProcessAlive, KnowsItselfAndRefusesImpossiblePids) {
  EXPECT_TRUE(process_alive(::getpid()));
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so both
  // could pass for living if handed on.
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
  // 2^40 has 32 zero low bits: cut down to a 32-bit pid it would become 0, so the range has to be
  // checked before any cast.
  EXPECT_FALSE(process_alive(std::int64_t{1} << 40));
}

// pick-spec reads the records of the agents its registry lists, and of no
// other: a broken record of another repository's agent is not its concern.
// Both ways: each agent looked up, and velkery read once for many agents.
TEST_F(PresenceScanTest, ListedPresenceReadsOnlyTheListedAgentsRecords) {
  record("listed-live", R"({"pid":100})");
  record("listed-broken", "{");
  record("other-broken", "{");
  record("other-live", R"({"pid":100})");
  std::filesystem::create_directories(dir_.path() / "linked-record");
  ASSERT_EQ(write_file_atomic(dir_.path() / "linked-record/info.json", R"({"pid":200})"), "");
  // A record directory reached through a link is followed, unlike an info.json that is itself a
  // link. The target has no marker and names pid 200, hence the stale verdict below.
  std::filesystem::create_directory_symlink(dir_.path() / "linked-record", dir_.path() / "velkery/listed-link");
  // A plain file in a record's place counts as no record at all: neither a record nor a problem is
  // expected for it.
  ASSERT_EQ(write_file_atomic(dir_.path() / "velkery/listed-file", "not a record"), "");
  // First the five ids alone, then the same five on top of kMostAgentsLookedUpOneByOne others,
  // which is sure to pass that limit. Both passes must give the same result.
  for (const std::size_t padding : {std::size_t{0}, kMostAgentsLookedUpOneByOne}) {
    RegistryEntries listed;
    for (const char* id : {"listed-live", "listed-broken", "listed-none", "listed-link", "listed-file"}) {
      listed.add({id, std::nullopt});
    }
    std::vector<std::string> unrecorded;
    for (std::size_t i = 0; i < padding; ++i) unrecorded.push_back("pad-" + std::to_string(i));
    for (const std::string& id : unrecorded) listed.add({id, std::nullopt});
    const PresenceScan result =
        scan_listed_presence(ToolHome(dir_.path()), listed, [this](std::int64_t pid) { return running_.contains(pid); });
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.records.size(), 2u) << padding;
    EXPECT_EQ(result.records[0].id, "listed-link");
    EXPECT_EQ(result.records[0].state, PresenceState::stale);
    EXPECT_EQ(result.records[1].id, "listed-live");
    EXPECT_EQ(result.records[1].state, PresenceState::live);
    // Only the listed record with bad JSON is reported; the listed agent without a record, the
    // plain file and the unlisted broken record stay silent.
    ASSERT_EQ(result.problems.size(), 1u) << padding;
    EXPECT_THAT(result.problems[0], HasSubstr("skipping presence record listed-broken: "));
  }
}

// With a single agent asked about, the ENOTDIR must still surface as an error and not pass for
// "ada has no record".
TEST_F(PresenceScanTest, ListedPresenceOfAnUnreadableVelkeryIsAnError) {
  const std::filesystem::path home = dir_.path() / "home-file";
  ASSERT_EQ(write_file_atomic(home, "x"), "");
  RegistryEntries listed;
  listed.add({"ada", std::nullopt});
  const PresenceScan result = scan_listed_presence(ToolHome(home), listed);
  EXPECT_EQ(result.error, "cannot read " + (home / "velkery").string() + ": Not a directory");
  EXPECT_TRUE(result.records.empty());
}

}  // namespace
}  // namespace velk
