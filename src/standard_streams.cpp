/*
 * Puts stream buffers over the standard descriptors that remember the errno of a failure, which
 * the state bits of a stream cannot carry. claim_standard_fds has to run before other files are
 * opened; its numbers, or -1, are what the buffers are built on. Output gathers in OutputBuffer
 * and leaves through drain and write_through, where the first error sticks. The copy functions
 * recognise these buffers by dynamic_cast and then work on the descriptors directly, and
 * finish_output turns a kept error into the exit code.
 */
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <istream>
#include <memory>
#include <ostream>

#include "exit_codes.h"
#include "refusal.h"

namespace velk {

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The descriptor to use for standard stream `fd`, occupying it when closed.
int claim(int fd) {
  if (is_open(fd)) return fd;
  // open() returns the lowest free number, which is `fd` as 0..fd-1 are open by now.
  const int placeholder = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (placeholder >= 0 && placeholder != fd) ::close(placeholder);
  // The number is now held by /dev/null, yet -1 goes back so that using the stream fails with
  // EBADF instead of silently losing output or reading an empty input.
  return -1;
}

constexpr std::size_t kStreamChunk = 128 * 1024;

}  // namespace

StandardFds claim_standard_fds() {
  StandardFds fds;
  // Ascending order matters: with 0 and 1 both closed, claiming 1 first would make open() return
  // 0, which claim would close again, leaving 1 unoccupied.
  fds.in = claim(0);
  fds.out = claim(1);
  claim(2);  // messages to a closed stderr are lost, but no file may become fd 2
  return fds;
}

// ---- OutputBuffer

bool OutputBuffer::write_through(const char* data, std::size_t size) {
  if (error_ != 0) return false;
  const int error = fd_ < 0 ? EBADF : write_all(fd_, std::string_view(data, size));
  record_error(error);
  return error == 0;
}

bool OutputBuffer::drain() {
  const std::size_t used = used_;
  // Reset before the write, so bytes whose write failed are dropped and not sent again by a later
  // flush.
  used_ = 0;
  return used == 0 || write_through(buffer_.data(), used);
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return drain() ? traits_type::not_eof(c) : traits_type::eof();
  if (used_ == buffer_.size() && !drain()) return traits_type::eof();
  buffer_[used_++] = traits_type::to_char_type(c);
  return c;
}

std::streamsize OutputBuffer::xsputn(const char* s, std::streamsize n) {
  const auto size = static_cast<std::size_t>(n);
  // With 65000 bytes held, 536 more just fit; 537 drain the buffer first, to keep the order, and
  // then go straight to the descriptor.
  if (used_ + size <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, s, size);
    used_ += size;
    return n;
  }
  if (!drain() || !write_through(s, size)) return 0;
  return n;
}

int OutputBuffer::sync() { return drain() ? 0 : -1; }

// ---- InputBuffer

InputBuffer::int_type InputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (error_ != 0) return traits_type::eof();
  const ssize_t n = fd_ < 0 ? -1 : read_some(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) {
    // Only a failure sticks; after a plain end of input the next underflow reads the descriptor
    // again.
    if (n < 0) error_ = fd_ < 0 ? EBADF : errno;
    return traits_type::eof();
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + n);
  return traits_type::to_int_type(*gptr());
}

// ---- copies

CopyResult copy_to_stream(int in, std::ostream& out) {
  if (auto* buffer = dynamic_cast<OutputBuffer*>(out.rdbuf())) {
    CopyResult result;
    // Held bytes must go out before copy_stream writes to the descriptor, or they would land after
    // the copied data.
    if (out.flush() && buffer->fd() >= 0) {
      result = copy_stream(in, buffer->fd());
    } else {
      result.failed = CopyResult::Failed::write;
      result.error_number = buffer->error() != 0 ? buffer->error() : EBADF;
    }
    if (result.failed == CopyResult::Failed::write) buffer->record_error(result.error_number);
    return result;
  }
  CopyResult result;
  const auto chunk = std::make_unique<char[]>(kStreamChunk);
  for (;;) {
    const ssize_t n = read_some(in, chunk.get(), kStreamChunk);
    if (n == 0) return result;
    if (n < 0) return {result.bytes, CopyResult::Failed::read, errno};
    if (!out.write(chunk.get(), n)) return {result.bytes, CopyResult::Failed::write, EIO};
    result.bytes += static_cast<std::uintmax_t>(n);
  }
}

CopyResult copy_from_stream(std::istream& in, int out, Flush flush) {
  if (auto* buffer = dynamic_cast<InputBuffer*>(in.rdbuf())) {
    if (buffer->fd() < 0) return {0, CopyResult::Failed::read, EBADF};
    return copy_stream(buffer->fd(), out, flush);
  }
  CopyResult result;
  const auto chunk = std::make_unique<char[]>(kStreamChunk);
  while (in) {
    in.read(chunk.get(), static_cast<std::streamsize>(kStreamChunk));
    // A final short read sets failbit, which ends the loop, but its gcount bytes still have to be
    // written.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (const int error = write_all(out, std::string_view(chunk.get(), n)); error != 0) {
      return {result.bytes, CopyResult::Failed::write, error};
    }
    result.bytes += n;
  }
  if (in.bad()) return {result.bytes, CopyResult::Failed::read, EIO};
  return result;
}

std::string stream_error_text(int error) {
  return std::string(std::strerror(error)) + (error == EBADF ? " (it is closed)" : "");
}

int flush_output(std::ostream& out) {
  out.flush();
  const auto* buffer = dynamic_cast<const OutputBuffer*>(out.rdbuf());
  return buffer != nullptr ? buffer->error() : (out.good() ? 0 : EIO);
}

int finish_output(std::ostream& out, std::ostream& err, int code) {
  const int error = flush_output(out);
  if (error == 0 || code != kExitOk) return code;
  err << refusal_label(Refusal::write_failed_stdout) << "\nvelk: cannot write to standard output: " << stream_error_text(error) << '\n';
  return kExitRefused;
}

}  // namespace velk
