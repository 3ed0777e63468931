#pragma once

// The exit statuses every part of velk ends with; a leaf, so that the
// lowest layers can return them without knowing the commands.

namespace velk {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // a refusal or an error: "CODE:subject" on stderr
inline constexpr int kExitUsage = 2;    // the command line is wrong

}  // namespace velk
