#pragma once

// The exit statuses every part of velk ends with; a leaf, so that the
// lowest layers can return them without knowing the commands.

#include <csignal>

namespace velk {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // a refusal or an error: "CODE:subject" on stderr
inline constexpr int kExitUsage = 2;    // the command line is wrong

// A wait a signal ends exits as shells report a process the signal killed.
constexpr int exit_status_for_signal(int signal) { return 128 + signal; }
inline constexpr int kExitInterrupted = exit_status_for_signal(SIGINT);  // 130
inline constexpr int kExitTerminated = exit_status_for_signal(SIGTERM);  // 143

}  // namespace velk
