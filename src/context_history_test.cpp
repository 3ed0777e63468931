/*
 * Checks the version history by running saves, restores and drops against real files in a
 * temporary directory and then reading back what is on disk. A test usually saves a few short
 * texts under made-up repositories such as /a and /b, sometimes plants files the saves did not
 * write, and compares the listing, the file contents and the returned results. A context becomes a
 * version only when a later save or restore replaces it, so after n plain saves the history holds
 * at most n-1 versions and the last text is the current context. Two pure functions, for version
 * numbers and for the bound, are checked with tables instead.
 */
#include "context_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "outside_input.h"
#include "foundation/temp_dir.h"
#include "temp_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

TEST(VersionNumbers, OnlyPlainNumbersInRangeAreVersions) {
  // The edges of the range matter most: 999999999999 is the last number accepted and 1000000000000
  // is one too many. 18446744073709551616 is 2^64, which would wrap to 0 in a uint64_t, so the
  // parser has to notice the overflow itself.
  const std::map<std::string, std::optional<std::uint64_t>> cases = {
      {"1", 1},
      {"2147483648", 2147483648u},
      {"999999999999", 999999999999u},
      {"1000000000000", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0", std::nullopt},
      {"07", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {"3 ", std::nullopt},
      {"", std::nullopt},
      {".incoming.abc", std::nullopt},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(parse_version_number(text), number) << text;
}

TEST(KeepBound, ComesFromTheVariableOrTheDefaultWithAWarning) {
  // A null value means the variable is unset and gives the default silently. An empty string
  // counts as set, so it gives the same 10 but with a warning. 1 and 1000 are the inclusive ends
  // of the range; 0 and 1001 fall just outside it.
  const struct {
    const char* value;
    int versions;
    bool warned;
  } cases[] = {
      {nullptr, 10, false}, {"3", 3, false},   {"1", 1, false},     {"1000", 1000, false},
      {"0", 10, true},      {"1001", 10, true}, {"-2", 10, true},    {"abc", 10, true},
      {"", 10, true},       {"5x", 10, true},
  };
  for (const auto& c : cases) {
    const KeepBound bound = keep_bound_from(c.value);
    const std::string name = c.value == nullptr ? "unset" : c.value;
    EXPECT_EQ(bound.versions, c.versions) << name;
    EXPECT_EQ(!bound.warning.empty(), c.warned) << name;
    if (c.warned) {
      // The warning quotes the value as it was given. For the empty string the expected text is
      // therefore "KIV_KEEP_VERSIONS= is not a whole number", with nothing after the equals sign.
      EXPECT_THAT(bound.warning, HasSubstr("KIV_KEEP_VERSIONS=" + name + " is not a whole number")) << name;
    }
  }
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary
// directory and numbering starts again from 1. State passes between the steps of a test only
// through the files in that directory.
class History : public testing::Test {
 protected:
  const std::string kId = "ada";
  fs::path agent() const { return home_.agent_dir(kId); }
  fs::path version(std::uint64_t n) const { return home_.kept_version_dir(kId, n); }
  std::string text_of(const fs::path& file) const { return read_regular_file(file, 1 << 20).bytes; }

  // Goes through the same stages a caller of save_context must: fill the temp file, describe the
  // open file, then hand over both. The description comes after the write because it has to match
  // the bytes being saved. The checks here are EXPECT, since ASSERT can only be used in a function
  // that returns void.
  Result<SaveDone> save(const std::string& text, const std::string& repository, int bound = kDefaultKeepVersions) {
    TempFile temp(home_.context_file(kId), kPsycheContextMode);
    EXPECT_TRUE(temp.ok()) << temp.error();
    EXPECT_EQ(write_all(temp.fd(), text), 0);
    // The 100 is the save time put in the record; a fixed value lets a test compare saved_at
    // exactly.
    Result<ContextDescription> described = describe_open_file(temp.fd(), home_.context_file(kId), repository, 100);
    if (!described) return described.failure();
    return save_context(home_, kId, temp, described.value(), {repository, false, bound});
  }
  // For the saves that only set the scene. A failed ASSERT in here leaves this helper but not the
  // test that called it, so the test runs on after the failure is reported.
  void save_ok(const std::string& text, const std::string& repository, int bound = kDefaultKeepVersions) {
    const Result<SaveDone> saved = save(text, repository, bound);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::vector<std::uint64_t> numbers() const {
    std::vector<std::uint64_t> found;
    for (const ContextVersionInfo& v : list_history(home_, kId).versions) found.push_back(v.number);
    return found;
  }

  foundation::TempDir dir_;
  // Must stay below dir_: members are initialised in the order they are declared, and this one is
  // built from dir_.path().
  ToolHome home_{dir_.path()};
};

TEST_F(History, EachReplacedContextJoinsWithItsOriginAndTheNextNumber) {
  save_ok("A-1", "/a");
  save_ok("A-2", "/a");
  // The first save had nothing to replace, the second turned A-1 into version 1, and this one
  // turns A-2 into version 2. The version carries the origin of the replaced context, /a, not that
  // of the repository now saving.
  const Result<SaveDone> by_b = save("B-1", "/b");
  ASSERT_TRUE(by_b) << by_b.error();
  ASSERT_TRUE(by_b->replaced.number);
  EXPECT_EQ(*by_b->replaced.number, 2u);
  EXPECT_EQ(by_b->replaced.origin.repository, "/a");
  const HistoryListing listing = list_history(home_, kId);
  ASSERT_EQ(listing.versions.size(), 2u);
  EXPECT_EQ(listing.versions[0].number, 1u);
  EXPECT_EQ(listing.versions[0].origin.repository, "/a");
  EXPECT_EQ(listing.versions[0].origin.saved_at, 100);
  EXPECT_EQ(listing.versions[1].size, 3u);
  EXPECT_EQ(text_of(version(1) / "live_context.md"), "A-1");
  EXPECT_EQ(text_of(version(2) / "live_context.md"), "A-2");
  EXPECT_EQ(read_context_origin(agent()).repository, "/b");
  // For Which::previous the number is not used to choose: 0 is passed, and the newest version, 2,
  // is what comes back.
  EXPECT_EQ(version_directory(agent(), {ContextVersion::Which::previous, 0}), version(2));
}

// A planted number near an int's end never wraps: the next one follows it,
// and names that are no number are skipped with a warning.
TEST_F(History, NumbersNeverOverflowAndOddNamesAreSkipped) {
  save_ok("one", "/a");
  // Only 2147483647 is a version number. The others fail on a leading zero, a minus sign, letters
  // and a value above kMaxVersionNumber, which accounts for the four warnings expected below.
  for (const char* planted : {"2147483647", "07", "-2147483648", "notes", "99999999999999"}) {
    fs::create_directories(agent() / "kept" / planted);
    ASSERT_EQ(write_file_atomic(agent() / "kept" / planted / "live_context.md", "planted"), "");
  }
  const Result<SaveDone> saved = save("two", "/a");
  ASSERT_TRUE(saved) << saved.error();
  // One more than the largest planted number, and 2^31, so a 32-bit signed int could not hold it.
  // Had 99999999999999 been counted too, it would have been the highest and no number would be
  // left.
  EXPECT_EQ(saved->replaced.number, 2147483648u);
  EXPECT_EQ(text_of(version(2147483648u) / "live_context.md"), "one");
  const HistoryListing listing = list_history(home_, kId);
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{2147483647u, 2147483648u}));
  EXPECT_EQ(listing.warnings.size(), 4u);
  EXPECT_THAT(listing.warnings, testing::Contains(HasSubstr("kept/-2147483648: not a version number")));
}

TEST_F(History, TheLastNumberRefusesInsteadOfWrapping) {
  save_ok("one", "/a");
  // The version's directory does not exist yet, so this relies on write_file_atomic making the
  // missing parents.
  ASSERT_EQ(write_file_atomic(version(kMaxVersionNumber) / "live_context.md", "planted"), "");
  const Result<SaveDone> refused = save("two", "/a");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("holds version 999999999999, the last number"));
  // The refusal comes before anything moves: "one" is still the current context and has not joined
  // the history either.
  EXPECT_EQ(text_of(home_.context_file(kId)), "one");
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{kMaxVersionNumber}));
}

// Each origin keeps its own newest versions: B's saves never push out A's.
TEST_F(History, TheHistoryIsBoundedPerOrigin) {
  constexpr int kBound = 3;
  for (int i = 1; i <= 4; ++i) save_ok("A-" + std::to_string(i), "/a", kBound);
  // The first of these saves replaces A-4, which joins as /a's fourth version and pushes out A-1.
  // The other nineteen add B-1 to B-19, of which the newest three stay, while B-20 is current and
  // not counted.
  for (int i = 1; i <= 20; ++i) save_ok("B-" + std::to_string(i), "/b", kBound);
  std::map<std::string, std::vector<std::string>> by_origin;
  for (const ContextVersionInfo& v : list_history(home_, kId).versions) {
    by_origin[v.origin.repository].push_back(text_of(version(v.number) / "live_context.md"));
  }
  EXPECT_EQ(by_origin["/a"], (std::vector<std::string>{"A-2", "A-3", "A-4"}));
  EXPECT_EQ(by_origin["/b"], (std::vector<std::string>{"B-17", "B-18", "B-19"}));
  // The two lookups above would insert a missing key, so a size of 2 shows that no version was
  // listed under a third origin.
  EXPECT_EQ(by_origin.size(), 2u);
}

// A context nobody can attribute joins as unknown and trims with the other
// unknown ones, never with a repository's.
TEST_F(History, AContextOfUnknownOriginJoinsAsUnknown) {
  save_ok("A-1", "/a");
  // Rewrites the context but leaves its saved_from as it was, so the record now describes other
  // bytes and the origin can no longer be relied on.
  ASSERT_EQ(write_file_atomic(home_.context_file(kId), "edited by hand"), "");
  const Result<SaveDone> saved = save("A-2", "/a", 1);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->replaced.origin.kind, ContextOrigin::Kind::unknown);
  // With a bound of 1, A-2 joins as /a's only version and the hand-edited one stays as the only
  // unknown one. If both counted as /a's, just one of them would be left.
  save_ok("A-3", "/a", 1);
  const HistoryListing listing = list_history(home_, kId);
  ASSERT_EQ(listing.versions.size(), 2u);
  EXPECT_EQ(listing.versions[0].origin.kind, ContextOrigin::Kind::unknown);
  EXPECT_EQ(text_of(version(listing.versions[0].number) / "live_context.md"), "edited by hand");
  EXPECT_EQ(listing.versions[1].origin.repository, "/a");
}

TEST_F(History, TheLegacyPreviousJoinsBeforeTheContextItPreceded) {
  fs::create_directories(home_.previous_dir(kId));
  ASSERT_EQ(write_file_atomic(home_.previous_dir(kId) / "live_context.md", "older"), "");
  // This record holds nothing but the repository, and it still has to be read as /a's, as the
  // origins checked after the save show.
  ASSERT_EQ(write_file_atomic(home_.previous_dir(kId) / "saved_from", "/a"), "");
  ASSERT_EQ(write_file_atomic(home_.context_file(kId), "old"), "");
  ASSERT_EQ(write_file_atomic(home_.saved_from_file(kId), "/a"), "");
  EXPECT_EQ(version_directory(agent(), {ContextVersion::Which::previous, 0}), home_.previous_dir(kId));
  // One save adds two versions here: previous/ first, as 1, then the context being replaced, as 2.
  // That order keeps a higher number meaning a newer context.
  const Result<SaveDone> saved = save("new", "/a");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::exists(home_.previous_dir(kId)));
  EXPECT_EQ(text_of(version(1) / "live_context.md"), "older");
  EXPECT_EQ(text_of(version(2) / "live_context.md"), "old");
  EXPECT_EQ(read_context_origin(version(1)).repository, "/a");
  EXPECT_EQ(read_context_origin(version(2)).repository, "/a");
  EXPECT_EQ(version_directory(agent(), {ContextVersion::Which::previous, 0}), version(2));
}

TEST_F(History, ASaveSweepsWhatKilledWritersLeft) {
  save_ok("one", "/a");
  save_ok("two", "/a");
  const std::vector<fs::path> leftovers = {
      agent() / "kept" / ".incoming.Ab12Cd",
      agent() / "kept" / ".dropping.Zz9900",
      agent() / ".live_context.md.tmp.0123456789abcdef",
      agent() / ".saved_from.tmp.0123456789abcdef",
      home_.previous_dir(kId) / ".live_context.md.tmp.fedcba9876543210",
  };
  // Writing a file inside each leftover creates it as a directory along with its parents,
  // including previous/. The first two stay directories; the loop after this one turns the other
  // three into files.
  for (const fs::path& leftover : leftovers) {
    ASSERT_EQ(write_file_atomic(leftover / "live_context.md", "half"), "");
  }
  // A temp file is a file, not a directory: make those plain files.
  for (std::size_t i = 2; i < leftovers.size(); ++i) {
    fs::remove_all(leftovers[i]);
    ASSERT_EQ(write_file_atomic(leftovers[i], "half"), "");
  }
  save_ok("three", "/a");
  for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
  // The versions are "one" and "two". The previous/ directory held only a temp file and no
  // context, so it must not join as a third version.
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{1, 2}));
}

// Nothing below the tool home is written through a link planted there.
TEST_F(History, ALinkPlantedBelowTheHomeIsRefusedNamingIt) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  // The empty string stands for the agent's directory itself being the link; the other names are
  // entries inside it.
  for (const std::string planted : {"kept", "previous", "saved_from", ""}) {
    fs::remove_all(elsewhere);
    // Removes the last round's link as well. remove_all deletes a symbolic link itself and does
    // not go into the directory it points to.
    fs::remove_all(home_.agents_dir());
    if (planted.empty()) {
      fs::create_directories(elsewhere);
      fs::create_directories(home_.agents_dir());
      fs::create_directory_symlink(elsewhere, agent());
    } else {
      save_ok("one", "/a");
      fs::create_directories(elsewhere);
      // The save may already have made this entry, as it does saved_from, and a link cannot be
      // created over an existing name.
      fs::remove_all(agent() / planted);
      fs::create_directory_symlink(elsewhere, agent() / planted);
    }
    const fs::path named = planted.empty() ? agent() : agent() / planted;
    const Result<SaveDone> refused = save("two", "/b");
    ASSERT_FALSE(refused) << planted;
    EXPECT_EQ(refused.error(), named.string() + " is a symbolic link; velk does not write through links below the "
                                                "tool home (remove it, or move what it points to in its place)")
        << planted;
    // An empty target shows that the save was refused before it wrote anything through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << planted;
  }
}

TEST_F(History, RestoringAVersionMakesItCurrentAndLeavesNoCopy) {
  save_ok("A-1", "/a");
  save_ok("A-2", "/a");
  save_ok("B-1", "/b");
  // Before this, versions 1 and 2 are A-1 and A-2 and B-1 is current. B-1 joins as 3 and A-1
  // leaves the history to become current, so 2 and 3 remain.
  const Result<RestoreDone> restored = restore_version(home_, kId, 1, "/b");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->replaced.number, 3u);
  EXPECT_EQ(text_of(home_.context_file(kId)), "A-1");
  const ContextOrigin origin = read_context_origin(agent());
  EXPECT_EQ(origin.repository, "/a");  // the version keeps its own origin
  EXPECT_EQ(numbers(), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(text_of(version(3) / "live_context.md"), "B-1");

  // Number 1 was used up by the first restore and is not given out again, so asking for it twice
  // fails.
  const Result<RestoreDone> missing = restore_version(home_, kId, 1, "/b");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_number(), ENOENT);
  EXPECT_EQ(missing.error(), "ada has no version 1; `velk live list-versions ada` lists them");
}

TEST_F(History, DroppingAnotherRepositorysVersionNeedsForce) {
  save_ok("A-1", "/a");
  save_ok("B-1", "/b");
  save_ok("B-2", "/b");
  const struct {
    std::uint64_t number;
    bool force;
    bool dropped;
  } cases[] = {
      {1, false, false},  // /a's, asked from /b
      {2, false, true},   // /b's own
      {1, true, true},
  };
  for (const auto& c : cases) {
    const Result<DropDone> done = drop_version(home_, kId, c.number, "/b", c.force);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->dropped, c.dropped) << c.number;
    EXPECT_EQ(fs::exists(version(c.number)), !c.dropped) << c.number;
    if (!c.dropped) {
      EXPECT_EQ(done->origin.repository, "/a");
    }
  }
  const Result<DropDone> missing = drop_version(home_, kId, 7, "/b", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error_number(), ENOENT);
  // Both versions are gone by now, so kept/ must be empty. It must also still exist, because
  // directory_iterator throws on a missing directory.
  EXPECT_EQ(fs::directory_iterator(agent() / "kept"), fs::directory_iterator());  // no .dropping.* left
}

TEST_F(History, ElsewhereIsAnotherRepositoryOrUnknownNeverUnrecorded) {
  ASSERT_EQ(write_file_atomic(home_.context_file(kId), "by hand"), "");
  EXPECT_EQ(saved_elsewhere(agent(), "/a"), std::nullopt);
  save_ok("A-1", "/a");
  EXPECT_EQ(saved_elsewhere(agent(), "/a"), std::nullopt);  // the hand-written one joined with no record
  // The answer comes from the current context, A-1, which /a saved. Version 1, the hand-written
  // text without a record, is passed over for /b just as it was for /a.
  const std::optional<ContextOrigin> from_b = saved_elsewhere(agent(), "/b");
  ASSERT_TRUE(from_b);
  EXPECT_EQ(saved_elsewhere_words(kId, *from_b, "/b"),
            "the context of ada (or a version kept of it) was saved from /a, not from this repository (/b)");
  // Changing the bytes under an existing record makes the origin unknown, and that counts as
  // elsewhere even for /a, which saved the context. Having no record at all does not.
  ASSERT_EQ(write_file_atomic(home_.context_file(kId), "edited"), "");
  const std::optional<ContextOrigin> unknown = saved_elsewhere(agent(), "/a");
  ASSERT_TRUE(unknown);
  EXPECT_THAT(saved_elsewhere_words(kId, *unknown, "/a"),
              HasSubstr("the context of ada (or a version kept of it) is of unknown origin: its record describes other"));
}

TEST(LinkReplace, ReplacesTheTargetAndSaysWhenTheSourceIsGone) {
  const foundation::TempDir dir;
  ASSERT_EQ(write_file_atomic(dir.path() / "a", "new"), "");
  ASSERT_EQ(write_file_atomic(dir.path() / "b", "old"), "");
  EXPECT_EQ(link_replace(dir.path() / "a", dir.path() / "b"), "");
  EXPECT_EQ(read_regular_file(dir.path() / "b", 16).bytes, "new");
  int error = 0;
  EXPECT_EQ(link_replace(dir.path() / "missing", dir.path() / "b", &error),
            "cannot link " + (dir.path() / "missing").string() + ": No such file or directory");
  EXPECT_EQ(error, ENOENT);
  // The source keeps its name after the replacement, and neither the successful call nor the
  // failed one leaves a temporary name in the directory.
  EXPECT_EQ(foundation::sorted_names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velk
