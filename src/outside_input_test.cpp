/*
 * Runs the open and read functions against real files, links, FIFOs and directories in a temporary
 * directory, and compares bytes, errno and the exact message. A table of cases drives
 * open_regular_file under a cap of 16 bytes. The tests after it cover reading, including
 * descriptors handed straight to read_opened_file, which skips the checks made at opening.
 */
#include "outside_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "file_test_steps.h"
#include "foundation/temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using file_test::write_text;

// Outside input: what is refused, with which words, without ever blocking.
struct OpenCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::function<void(const fs::path&)> make;  // creates the file at the path
  Links links;
  int error_number;
  // Empty means the open must succeed, with error_number 0 and a valid descriptor.
  std::string reason;  // the end of the message, after "cannot read <path>: "
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in OpenCase's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenRegularFile : public testing::TestWithParam<OpenCase> {};

TEST_P(OpenRegularFile, RefusesWhatIsNotASmallRegularFile) {
  const foundation::TempDir dir;
  const fs::path file = dir.path() / "info.json";
  GetParam().make(file);
  const OpenResult opened = open_regular_file(file, 16, GetParam().links);
  EXPECT_EQ(opened.error_number, GetParam().error_number);
  EXPECT_EQ(opened.error, GetParam().reason.empty() ? "" : "cannot read " + file.string() + ": " + GetParam().reason);
  // A refusal must leave no descriptor in the result, even where the open itself worked and
  // fstat's answer was the reason.
  EXPECT_EQ(opened.fd.valid(), GetParam().reason.empty());
}

// The 16 and 17 byte files pin both sides of the cap. The FIFO has no writer, so an open without
// O_NONBLOCK would hang the test. The two /dev/zero links differ only in Links: followed, the
// device is refused for its type; not followed, the link itself is refused.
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
                   // The target is a regular file beside the link, so following it leads to
                   // something that passes every check.
                   write_text(f.string() + ".real", "{}");
                   fs::create_symlink(f.string() + ".real", f);
                 },
                 Links::follow, 0, ""}),
    [](const testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

TEST(ReadRegularFile, ReadsTheBytesExactlyNulIncluded) {
  const foundation::TempDir dir;
  // The length is given because a string built from the literal alone would end at the NUL. It
  // equals the cap used below, so a file exactly at the cap is read whole.
  const std::string bytes("a\0b\xFF\n", 5);
  write_text(dir.path() / "f", bytes);
  const ReadResult read = read_regular_file(dir.path() / "f", 5);
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.bytes, bytes);
}

// A read that fails says "cannot read", whatever step it happens in: a
// descriptor that read() refuses, and a file longer than it was when opened.
TEST(ReadOpenedFile, FailuresAreWordedAsReading) {
  const foundation::TempDir dir;
  // A directory can be opened read-only, but read() on it fails with EISDIR, which gives a read
  // error without any special setup.
  const Fd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(directory.valid());
  const ReadResult refused = read_opened_file(directory.get(), dir.path(), 100, 0);
  EXPECT_EQ(refused.error, "cannot read " + dir.path().string() + ": Is a directory");
  EXPECT_EQ(refused.bytes, "");

  write_text(dir.path() / "f", "0123456789");
  const Fd grown(::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
  // The buffer starts at 3 bytes, fills, grows to 5 (the cap and one more) and fills again, which
  // shows the file is over 4 bytes though 2 were expected.
  const ReadResult big = read_opened_file(grown.get(), dir.path() / "f", 4, 2);  // fstat said 2 bytes
  EXPECT_EQ(big.error, "cannot read " + (dir.path() / "f").string() + ": larger than 4 bytes");
  EXPECT_EQ(big.error_number, EFBIG);
}

TEST(ReadRegularFile, AFifoWithAWriterIsRefusedWithoutReading) {
  const foundation::TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // On Linux, O_RDWR opens a FIFO at once without waiting for another end. With this writer open
  // and nothing written, a blocking read would wait for data, so the refusal has to come before
  // any read.
  const Fd writer(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));  // keeps a blocking reader waiting forever
  const ReadResult read = read_regular_file(fifo, 1 << 20);
  EXPECT_EQ(read.error, "cannot read " + fifo.string() + ": not a regular file (a FIFO)");
}

}  // namespace
}  // namespace velk
