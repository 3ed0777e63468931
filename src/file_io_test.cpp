/*
 * Exercises descriptors, capped opening, stream copies and temp files against the real file
 * system, mostly in a fresh temporary directory for each test. Devices and special files such as
 * /dev/full, /proc and FIFOs bring about failures and odd sizes that plain files do not. The temp
 * file tests commit or abandon a writer and then list the directory, so that leftovers show as
 * well as wrong content. Several of them run twice, once for each way of naming the temp file.
 */
#include "file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Binary mode and stream iterators keep NUL bytes and line ends as they are, so results can be
// compared byte for byte.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names in `dir`, to show what a writer left there.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// F_GETFD fails on a number that is not open and changes nothing on one that is.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, MovingTransfersOwnershipSoTheDescriptorClosesOnce) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    Fd first(raw);
    Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    // Starts empty, so this covers move assignment as well as the move construction above.
    Fd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  // Holds only while nothing is opened after the block: the kernel hands out the lowest free
  // number, and a new file could take this one.
  EXPECT_FALSE(is_open(raw));
}

TEST(Fd, CloseReportsTheErrorOfABadDescriptor) {
  // A number that is not open here, so the close itself fails; the Fd must still let go of it
  // rather than try again in its destructor.
  Fd fd(1000000);
  EXPECT_EQ(fd.close(), EBADF);
  EXPECT_FALSE(fd.valid());
}

// Outside input: what is refused, with which words, without ever blocking.
struct OpenCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // creates the file at the path
  Links links;
  // 0 for a file that opens.
  int error_number;
  std::string reason;  // the end of the message, after "cannot read <path>: "
};

// GoogleTest finds this by the argument's namespace and prints the case by name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenRegularFile : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenRegularFile, RefusesWhatIsNotASmallRegularFile) {
  const golden::TempDir dir;
  const fs::path file = dir.path() / "info.json";
  GetParam().make(file);
  // The cap is 16 bytes and inclusive: the case with 16 opens, the one with 17 gives EFBIG.
  const OpenResult opened = open_regular_file(file, 16, GetParam().links);
  EXPECT_EQ(opened.error_number, GetParam().error_number);
  // An empty reason marks a case that must succeed: no message and a valid descriptor. Otherwise
  // the whole message has to match, and no descriptor may come back.
  EXPECT_EQ(opened.error, GetParam().reason.empty() ? "" : "cannot read " + file.string() + ": " + GetParam().reason);
  EXPECT_EQ(opened.fd.valid(), GetParam().reason.empty());
}

// Two cases share the same link to /dev/zero and differ only in Links: refused, the link itself is
// the error (ELOOP); followed, it is the device behind it (EINVAL). The size cases sit on both
// sides of the cap.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRegularFile,
    testing::Values(
        OpenCase{"small_file", [](const fs::path& f) { write_text(f, "{}"); }, Links::refuse, 0, ""},
        OpenCase{"at_the_cap", [](const fs::path& f) { write_text(f, std::string(16, 'x')); }, Links::refuse, 0, ""},
        OpenCase{"over_the_cap", [](const fs::path& f) { write_text(f, std::string(17, 'x')); }, Links::refuse, EFBIG,
                 "larger than 16 bytes"},
        OpenCase{"missing", [](const fs::path&) {}, Links::refuse, ENOENT, "No such file or directory"},
        OpenCase{"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, Links::refuse, EINVAL,
                 "not a regular file (a FIFO)"},
        OpenCase{"directory", [](const fs::path& f) { fs::create_directory(f); }, Links::refuse, EISDIR,
                 "not a regular file (a directory)"},
        OpenCase{"link_to_dev_zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, Links::follow,
                 EINVAL, "not a regular file (a character device)"},
        OpenCase{"link_refused", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, Links::refuse, ELOOP,
                 "a symbolic link, which is not followed here"},
        OpenCase{"link_to_file_followed",
                 [](const fs::path& f) {
                   // The real file gets its own name beside the link, and the link holds the full
                   // path, so it resolves from wherever the test runs.
                   write_text(f.string() + ".real", "{}");
                   fs::create_symlink(f.string() + ".real", f);
                 },
                 Links::follow, 0, ""}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(ReadRegularFile, ReadsTheBytesExactlyNulIncluded) {
  const golden::TempDir dir;
  // The explicit length is needed, as the literal would otherwise end at its NUL, after one byte.
  // Five bytes also meet the cap of 5 exactly.
  const std::string bytes("a\0b\xFF\n", 5);
  write_text(dir.path() / "f", bytes);
  const ReadResult read = read_regular_file(dir.path() / "f", 5);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.bytes, bytes);
}

// A read that fails says "cannot read", whatever step it happens in: a
// descriptor that read() refuses, and a file longer than it was when opened.
TEST(ReadOpenedFile, FailuresAreWordedAsReading) {
  const golden::TempDir dir;
  // Opening a directory read-only works and only read() fails, with EISDIR; opening it here
  // bypasses the check for regular files and reaches that step.
  const Fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  const ReadResult refused = read_opened_file(directory.get(), dir.path(), 100, 0);
  EXPECT_EQ(refused.error, "cannot read " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(refused.bytes, "");

  write_text(dir.path() / "f", "0123456789");
  const Fd grown(::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  // The file has 10 bytes, the cap is 4 and the stated size 2. The stated size passes the cap, so
  // the refusal has to come from what is really read.
  const ReadResult big = read_opened_file(grown.get(), dir.path() / "f", 4, 2);  // fstat said 2 bytes
  EXPECT_EQ(big.error, "cannot read " + (dir.path() / "f").string() + ": larger than 4 bytes");
  EXPECT_EQ(big.error_number, EFBIG);
}

TEST(ReadRegularFile, AFifoWithAWriterIsRefusedWithoutReading) {
  const golden::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, O_RDWR opens a FIFO at once; O_WRONLY would block here until a reader came.
  const Fd writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));  // keeps a blocking reader waiting forever
  const ReadResult read = read_regular_file(fifo, 1 << 20);
  EXPECT_EQ(read.error, "cannot read " + fifo.string() + ": not a regular file (a FIFO)");
}

// Feeds `bytes` through a pipe to `copy_from`, which gets the read end, and stores what it returns
// in `*result`. The return value speaks only of the pipe: empty when it could be made.
std::string pipe_bytes(const std::string& bytes, const std::function<CopyResult(int)>& copy_from, CopyResult* result) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  Fd read_end(fds[0]);
  // Written from a second thread because a pipe holds far less than a megabyte: on one thread the
  // write would wait for a reader that never starts. Closing the write end afterwards is what
  // gives the reader its end of file.
  std::thread writer([fd = fds[1], &bytes] {
    write_all(fd, bytes);
    ::close(fd);
  });
  *result = copy_from(read_end.get());
  // Joined before returning, since the thread uses `bytes` by reference and a std::thread
  // destroyed unjoined ends the program.
  writer.join();
  return {};
}

TEST(CopyStream, CopiesAFileToAFileExactly) {
  const golden::TempDir dir;
  // The 17 bytes past 3 MiB leave a short last piece for a copy that works in whole pages.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  // Multiplying by 7 runs through all 256 byte values before repeating, so lost or shifted bytes
  // show up.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write_text(dir.path() / "in", bytes);
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.bytes, bytes.size());
  EXPECT_EQ(read_text(dir.path() / "out"), bytes);
}

TEST(CopyStream, CopiesANonBlockingPipeToTheEndNotToItsFirstPause) {
  const golden::TempDir dir;
  // 1 MiB is more than a pipe holds by default, so the copy meets the writer midway; the NUL and
  // "end" at the tail show that it went on to the last byte.
  const std::string bytes = std::string(1 << 20, 'x') + std::string(1, '\0') + "end";
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  CopyResult result;
  ASSERT_EQ(pipe_bytes(bytes,
                       [&](int in) {
                         ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
                         // Only the read end is non-blocking. An empty pipe then gives EAGAIN
                         // instead of waiting, and the copy must not take that for the end. The
                         // two ends have separate flags, so the writer still blocks when the pipe
                         // is full.
                         return copy_stream(in, out.get());
                       },
                       &result),
            "");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(read_text(dir.path() / "out"), bytes);
}

// Past the stretch after which writing behind starts, the bytes stay exact.
TEST(CopyStream, WritingBehindKeepsTheBytesExact) {
  const golden::TempDir dir;
  std::string bytes(33 * 1024 * 1024 + 5, '\0');
  // One byte in each 4096 carries the page number modulo 256 (page 1 holds 1, page 257 holds 1
  // again), enough to notice a page that is missing or swapped with its neighbour.
  for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
  write_text(dir.path() / "in", bytes);
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get(), Flush::write_behind);
  EXPECT_TRUE(result.ok());
  // Compared as a bool, because EXPECT_EQ would try to print two strings of 33 MiB on a mismatch.
  EXPECT_TRUE(read_text(dir.path() / "out") == bytes);
}

// Such files report a size of 0 and copy nothing in kernel space.
TEST(CopyStream, CopiesAFileOfProcThatClaimsToBeEmpty) {
  const golden::TempDir dir;
  const Fd in(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_TRUE(result.ok());
  // The length of the command line is not known here, so the test asks for more than nothing and
  // for a count that agrees with the output.
  EXPECT_GT(result.bytes, 0u);
  EXPECT_EQ(read_text(dir.path() / "out").size(), result.bytes);
}

TEST(CopyStream, AFullDiskIsAWriteFailure) {
  const golden::TempDir dir;
  write_text(dir.path() / "in", std::string(1 << 20, 'x'));
  const Fd in(::open((dir.path() / "in").c_str(), O_RDONLY | O_CLOEXEC));
  // Every write to /dev/full fails with ENOSPC, which stands in for a full disk.
  const Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  const CopyResult result = copy_stream(in.get(), full.get());
  EXPECT_EQ(result.failed, CopyResult::Failed::write);
  EXPECT_EQ(result.error_number, ENOSPC);
}

TEST(CopyStream, ADirectoryIsAReadFailure) {
  const golden::TempDir dir;
  // The open succeeds and the first read fails, so the error must be put down to the input, not to
  // the valid output file.
  const Fd in(::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC));
  const Fd out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  const CopyResult result = copy_stream(in.get(), out.get());
  EXPECT_EQ(result.failed, CopyResult::Failed::read);
  EXPECT_EQ(result.error_number, EISDIR);
}

// Each case under both ways of making the file: O_TMPFILE and the named fallback.
class TempFileNaming : public testing::TestWithParam<TempFile::Naming> {};

INSTANTIATE_TEST_SUITE_P(Both, TempFileNaming,
                         testing::Values(TempFile::Naming::unnamed_where_possible, TempFile::Naming::named),
                         [](const testing::TestParamInfo<TempFile::Naming>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names.
                           return info.param == TempFile::Naming::named ? "named" : "unnamed";
                         });

TEST_P(TempFileNaming, AnUncommittedWriterLeavesNothing) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "agents/a/live_context.md";
  {
    // The parent directories do not exist yet; the constructor has to make them.
    TempFile temp(target, 0600, GetParam());
    ASSERT_TRUE(temp.ok()) << temp.error();
    ASSERT_EQ(write_all(temp.fd(), "half"), 0);
  }
  // Listing would throw if the directory were gone, so this also shows that the directory itself
  // stays.
  EXPECT_TRUE(names_in(target.parent_path()).empty());
}

TEST_P(TempFileNaming, CommitReplaceSwapsTheContentAndLeavesOnlyTheTarget) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  write_text(target, "old");
  TempFile temp(target, 0600, GetParam());
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(write_all(temp.fd(), "new"), 0);
  EXPECT_EQ(temp.commit_replace(), "");
  EXPECT_EQ(read_text(target), "new");
  // Checked while `temp` is still alive: the commit itself must leave no second name, not just the
  // destructor.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ctx"});
  // The file comes with the mode given to TempFile, 0600, not with that of the file it replaces.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_P(TempFileNaming, CommitExclusiveNeverReplaces) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  write_text(target, "old");
  TempFile temp(target, 0600, GetParam());
  ASSERT_EQ(write_all(temp.fd(), "new"), 0);
  // Starts as false, so the true below must come from the commit. A taken name is not an error:
  // the message stays empty and only `exists` tells.
  bool exists = false;
  EXPECT_EQ(temp.commit_exclusive(&exists), "");
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ctx"});
}

// A clear removing the directory between the writer's start and its commit.
TEST(TempFile, CommitRecreatesADirectoryRemovedMeanwhile) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "agents/r/live_context.md";
  TempFile temp(target, 0600);
  ASSERT_TRUE(temp.ok()) << temp.error();
  ASSERT_EQ(write_all(temp.fd(), "saved"), 0);
  // fs::remove takes away only an empty directory, so it works just when the temp file has no name
  // in there.
  std::error_code ec;
  if (!fs::remove(target.parent_path(), ec)) GTEST_SKIP() << "no O_TMPFILE here: the named temp file keeps the directory";
  EXPECT_EQ(temp.commit_replace(), "");
  EXPECT_EQ(read_text(target), "saved");
}

// Only names of the exact form a writer makes (the prefix and sixteen hex
// digits) are ever removed, and only when no writer holds their lock: a
// user's file that merely resembles one stays.
TEST_P(TempFileNaming, NextWriterRemovesAbandonedTempFilesButNotALiveWritersOne) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "ctx";
  const std::vector<std::string> kept = {
      ".ctx.tmp.0123456789abcdef",   // a running writer's
      ".ctx.tmp.precious",           // only resembles one
      ".ctx.tmp.0123456789abcdef0",  // one digit too many
      ".ctx.tmp.0123456789ABCDEF",   // not the digits a writer uses
      ".other.tmp.fedcba9876543210", // another file's
  };
  for (const std::string& name : kept) write_text(dir.path() / name, "keep");
  write_text(dir.path() / ".ctx.tmp.fedcba9876543210", "killed writer");
  // flock() belongs to the open description, so this lock stands against the TempFile below as
  // another process's would, although both are in this process. It needs kept[0] to remain the
  // running writer's name.
  const Fd live_lock(::open((dir.path() / kept[0]).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(live_lock.get(), LOCK_EX), 0);
  TempFile temp(target, 0600, GetParam());
  ASSERT_TRUE(temp.ok()) << temp.error();
  EXPECT_EQ(temp.commit_replace(), "");
  std::vector<std::string> expected = kept;
  // Nothing was written before the commit, so "ctx" is an empty file; of the names made above,
  // only the unlocked one of the exact form is missing.
  expected.push_back("ctx");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(TempFile, ADirectoryInTheWayIsReportedWithItsPath) {
  const golden::TempDir dir;
  write_text(dir.path() / "agents", "a file, not a directory");
  const fs::path target = dir.path() / "agents/a/live_context.md";
  TempFile temp(target, 0600);
  EXPECT_EQ(temp.error(), "cannot create directory " + target.parent_path().string() + ": Not a directory");
  // A TempFile that could not start stays failed, and a commit repeats the first error instead of
  // hiding it behind a new one.
  EXPECT_EQ(temp.commit_replace(), temp.error());
}

// fork links its context in this way: a second writer must leave the first one's bytes.
TEST(TempFile, CommitExclusiveCreatesOnceThenSaysItExists) {
  const golden::TempDir dir;
  const fs::path target = dir.path() / "new/ctx";
  // Each call makes its own TempFile, gone when the call returns, so the second writer meets only
  // what the first one committed.
  const auto commit = [&](std::string_view bytes, bool* exists) {
    TempFile temp(target, 0600);
    EXPECT_EQ(write_all(temp.fd(), bytes), 0);
    return temp.commit_exclusive(exists);
  };
  // Starts as true, so the first commit has to set it to false.
  bool exists = true;
  EXPECT_EQ(commit(std::string_view("a\0b", 3), &exists), "");
  EXPECT_FALSE(exists);
  EXPECT_EQ(commit("other", &exists), "");
  EXPECT_TRUE(exists);
  EXPECT_EQ(read_text(target), std::string("a\0b", 3));
}

}  // namespace
}  // namespace velk
