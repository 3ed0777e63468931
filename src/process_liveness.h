#pragma once

#include <cstdint>
#include <optional>

namespace velk {

// Whether the process `pid` has ended but is not yet reaped (a zombie), as
// /proc tells: its state is Z and no task of it is alive (a live process
// whose main thread has exited also shows Z, with its other threads
// running). nullopt where /proc cannot tell (no /proc, no such pid).
std::optional<bool> ended_unreaped(std::int64_t pid);

}  // namespace velk
