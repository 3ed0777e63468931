#pragma once

#include <array>
#include <iosfwd>
#include <streambuf>
#include <string>

#include "descriptor_io.h"
#include "stream_copy.h"

namespace velk {

// The process's standard input and output as streams over their
// descriptors. Unlike std::cout they keep the errno of a failure, so a full
// disk, a closed stream or a broken pipe becomes a failure of the command
// with the system's reason, whatever command wrote.

// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens
// takes one of their numbers (and gets read as stdin or written as stdout):
// a closed one is occupied with /dev/null. Returns the descriptor each
// stream should use: its own number, or -1 where it was closed.
struct StandardFds {
  int in = 0;
  int out = 1;
};
StandardFds claim_standard_fds();

// Writes to a descriptor through a 64 KiB buffer; big writes go straight
// through. `fd` -1 stands for a closed stream: every write fails with EBADF.
class OutputBuffer : public std::streambuf {
 public:
  explicit OutputBuffer(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of the first failed write, 0 if none
  // For writers that use fd() directly; keeps the first error.
  void record_error(int error) {
    if (error_ == 0) error_ = error;
  }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool write_through(const char* data, std::size_t size);
  bool drain();

  int fd_;
  int error_ = 0;
  std::array<char, 65536> buffer_{};
  std::size_t used_ = 0;
};

// Reads from a descriptor, waiting on a non-blocking one rather than taking
// EAGAIN for the end. `fd` -1 stands for a closed stream (EBADF).
class InputBuffer : public std::streambuf {
 public:
  explicit InputBuffer(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  int error() const { return error_; }  // errno of the failed read, 0 if none

 protected:
  int_type underflow() override;

 private:
  int fd_;
  int error_ = 0;
  std::array<char, 65536> buffer_{};
};

// Everything from descriptor `in` to `out`, in constant memory: straight
// between descriptors (copy_stream) when `out` writes to an OutputBuffer,
// else through a buffer. A write failure is kept in the OutputBuffer too.
CopyResult copy_to_stream(int in, std::ostream& out);

// Everything from `in` to descriptor `out` until `in` ends, in constant
// memory; straight from the descriptor when `in` reads an InputBuffer.
// A stream without a descriptor that fails reports EIO.
CopyResult copy_from_stream(std::istream& in, int out, Flush flush = Flush::none);

// The system's reason for a failure on a standard stream, which for EBADF
// adds that the stream is closed (`>&-`, `<&-`).
std::string stream_error_text(int error);

// Flushes `out`; the errno of its first failed write (EIO for a stream
// without a descriptor that failed), 0 when everything was written.
[[nodiscard]] int flush_output(std::ostream& out);

// The last step of a command: flushes `out`. When a write failed and the
// command (exit `code`) did not already fail, says "WRITE_FAILED:stdout"
// and the system's reason on `err` and returns 1; else returns `code`.
[[nodiscard]] int finish_output(std::ostream& out, std::ostream& err, int code);

}  // namespace velk
