/*
 * Checks that digests are standard BLAKE2b-256, that a written record parses back to equal values,
 * and that an origin follows from the record and the context's bytes. The RecordOrigins fixture
 * builds one agent directory inside a temporary directory, and its described() measures the
 * context in place with the production code, so a test starts from a true element and falsifies
 * what it needs. The context must therefore be written before described() is called. The table
 * test resets the directory for each case and asks for the origin both by path and through an open
 * parent directory.
 */
#include "context_record.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "descriptor_io.h"
#include "foundation/temp_dir.h"
#include "temp_file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// BLAKE2b-256 as any other implementation computes it: a digest that
// differed would make every record written elsewhere describe nothing.
TEST(ContextRecord, DigestsAreBlake2b256) {
  // The empty input matters too: an empty context still has a digest, and its record must match
  // it.
  EXPECT_EQ(blake2b_hex(""), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
  EXPECT_EQ(blake2b_hex("abc"), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(ContextRecord, WhatIsWrittenReadsBackTheSame) {
  // The second element holds the edges: no repository, size and inode 0, and an mtime before the
  // epoch. The first one's mtime is above 2^53, so a trip through a double would lose its last
  // digits.
  const std::vector<ContextDescription> contexts = {
      {"/repo/a", 1778421600, 5, blake2b_hex("hello"), 42, 1778421600123456789},
      {std::nullopt, 7, 0, blake2b_hex(""), 0, -1},
  };
  const std::string text = context_record_text(contexts);
  // The first newline found is also the last character, so there is no other.
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
  const ContextRecord read = parse_context_record(text);
  ASSERT_EQ(read.kind, ContextRecord::Kind::described) << read.error;
  EXPECT_EQ(read.contexts, contexts);
}

class RecordOrigins : public testing::Test {
 protected:
  fs::path version() const { return dir_.path() / "agent"; }
  fs::path context() const { return version() / "live_context.md"; }
  fs::path record() const { return version() / "saved_from"; }
  // The element a save from `repository` writes for the context in place.
  ContextDescription described(std::string_view repository) const {
    // Opens the context by path, so it must exist by now; the Fd closes it on return.
    Fd fd(::open(context().c_str(), O_RDONLY | O_CLOEXEC));
    Result<ContextDescription> made = describe_open_file(fd.get(), context(), repository, 1778421600);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(made) << made.error();
    return made ? made.value() : ContextDescription{};
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void write(const fs::path& file, std::string_view text) const { ASSERT_EQ(write_file_atomic(file, text), ""); }
  foundation::TempDir dir_;
};

TEST_F(RecordOrigins, TheRecordDecidesWhoseTheBytesAre) {
  using Kind = ContextOrigin::Kind;
  // Starts from a true element and applies one change, so the outcome can be put down to that
  // change. Adding 1 to the inode defeats the cheap look and forces the digest to decide.
  const auto record_of = [&](std::function<void(ContextDescription&)> change) {
    ContextDescription element = described("/repo/a");
    change(element);
    write(record(), context_record_text({element}));
  };
  const auto same = [](ContextDescription&) {};
  // `arrange` runs with a fresh 5-byte context in place and no record. An empty `error` demands
  // nothing, since every string contains the empty one.
  const struct {
    std::string name;
    std::function<void()> arrange;
    Kind kind;
    std::string repository;
    std::string error;  // a part of it
  } cases[] = {
      {"no record", [] {}, Kind::unrecorded, "", ""},
      {"legacy path", [&] { write(record(), "/repo/old"); }, Kind::known, "/repo/old", ""},
      {"matching stamp", [&] { record_of(same); }, Kind::known, "/repo/a", ""},
      {"stamp differs, digest matches", [&] { record_of([](ContextDescription& e) { e.inode += 1; }); }, Kind::known,
       "/repo/a", ""},
      {"digest differs", [&] { record_of([](ContextDescription& e) { e.inode += 1; e.blake2b = blake2b_hex("other"); }); },
       Kind::unknown, "", "describes other content"},
      {"size differs", [&] { record_of([](ContextDescription& e) { e.size += 1; }); }, Kind::unknown, "",
       "of another size"},
      {"repository null", [&] { record_of([](ContextDescription& e) { e.repository.reset(); }); }, Kind::unknown, "",
       "no longer existed"},
      {"second element describes it",
       [&] { write(record(), context_record_text({{"/repo/b", 1, 999, blake2b_hex("x"), 1, 1}, described("/repo/c")})); },
       Kind::known, "/repo/c", ""},
      {"garbage", [&] { write(record(), "{\"contexts\":[{\"repository\":3}]}"); }, Kind::unknown, "",
       "not one velk writes"},
      {"not JSON", [&] { write(record(), "{oops"); }, Kind::unknown, "", "not valid JSON"},
      {"too big", [&] { write(record(), std::string(kMaxRecordBytes + 1, ' ')); }, Kind::unknown, "", "larger than"},
      {"a link",
       [&] {
         // The link's target is a valid record of this very context, so only the refusal to follow
         // links can make the origin unknown.
         write(dir_.path() / "elsewhere", context_record_text({described("/repo/a")}));
         fs::create_symlink(dir_.path() / "elsewhere", record());
       },
       Kind::unknown, "", "symbolic link"},
      {"a directory", [&] { fs::create_directories(record()); }, Kind::unknown, "", "not a regular file"},
      // Without a context there is nothing to attribute, whatever the record.
      {"a record, no context", [&] { write(record(), "/repo/old"); fs::remove(context()); }, Kind::unrecorded, "", ""},
      {"a directory for a record, no context",
       [&] { fs::create_directories(record()); fs::remove(context()); }, Kind::unrecorded, "", ""},
      {"a directory for a context", [&] { record_of(same); fs::remove(context()); fs::create_directories(context()); },
       Kind::unknown, "", "of another size"},
  };
  // The same origin, messages and all, when the agent is reached from its
  // directory open, as the readers of many agents reach it.
  const Fd dir(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Without the descriptor each comparison at the end of the loop would fail for a reason
  // unrelated to its case.
  ASSERT_TRUE(dir.valid());
  for (const auto& c : cases) {
    // Cases leave directories and links where files belong, so everything goes before the next
    // one. remove_all deletes a link itself, not its target.
    fs::remove_all(version());
    write(context(), "hello");
    c.arrange();
    const ContextOrigin origin = read_context_origin(version());
    EXPECT_EQ(origin.kind, c.kind) << c.name << ": " << origin.error;
    EXPECT_EQ(origin.repository, c.repository) << c.name;
    EXPECT_THAT(origin.error, HasSubstr(c.error)) << c.name;
    // Catches an unknown origin without a reason even where a case lists no part of the message.
    if (c.kind == Kind::unknown) {
      EXPECT_NE(origin.error, "") << c.name;
    }
    // Compares all the fields, saved_at included, so the two ways in cannot drift apart unnoticed.
    EXPECT_EQ(read_context_origin_at(dir.get(), dir_.path(), "agent"), origin) << c.name;
  }
}

// A file someone put in place of the context, of the same size, inherits
// nothing: the bytes differ, so its origin is unknown.
TEST_F(RecordOrigins, AContextReplacedBehindTheRecordIsOfUnknownOrigin) {
  write(context(), "hello");
  write(record(), context_record_text({described("/repo/a")}));
  // Shows that the record matched before the swap, so the change below is what breaks it.
  EXPECT_EQ(read_context_origin(version()).kind, ContextOrigin::Kind::known);
  // Also 5 bytes, so the size gate passes and the result rests on the digest once inode and mtime
  // fail to match.
  write(context(), "jello");
  const ContextOrigin origin = read_context_origin(version());
  EXPECT_EQ(origin.kind, ContextOrigin::Kind::unknown);
  // No element described the bytes, so the old record's time must not leak into the origin.
  EXPECT_EQ(origin.saved_at, std::nullopt);
}

TEST_F(RecordOrigins, TheTimeSavedComesFromTheElementThatDescribesTheBytes) {
  write(context(), "hello");
  ContextDescription element = described("/repo/a");
  // Differs from the 1778421600 that described() sets and from the file's own times, so 1234 can
  // only have come from the record.
  element.saved_at = 1234;
  write(record(), context_record_text({element}));
  EXPECT_EQ(read_context_origin(version()).saved_at, 1234);
}

}  // namespace
}  // namespace velk
