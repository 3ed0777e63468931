#pragma once

#include <cstdint>

namespace velk {

// The outcome of a streaming copy: which side failed, if any, and why.
struct [[nodiscard]] CopyResult {
  enum class Failed { none, read, write };
  std::uintmax_t bytes = 0;  // copied before the end or the failure
  Failed failed = Failed::none;
  int error_number = 0;
  bool ok() const { return failed == Failed::none; }
};

// Whether a copy starts writing its output to disk as it goes: for a new
// file that is flushed (fsync) before it is linked in, where it spares most
// of the wait at the end. Offsets are those of a file written from 0.
enum class Flush { none, write_behind };

// Copies from `in` to `out` until `in` ends, in kernel space with
// copy_file_range where both sides allow it (a reflink on file systems that
// share extents), else through a fixed 128 KiB buffer, which also serves
// pipes, terminals and non-blocking descriptors (waited for with poll):
// memory stays constant whatever the size. Both descriptors are used from
// their current offsets. For fork's copy: TempFile, copy_stream, commit.
CopyResult copy_stream(int in, int out, Flush flush = Flush::none);

}  // namespace velk
