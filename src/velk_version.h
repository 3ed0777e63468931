#pragma once

#include <string_view>

// The build sets VELK_VERSION from the project's version (src/CMakeLists.txt);
// the fallback stands here once, so --version and the man page agree even
// in a build that does not set it.
#ifndef VELK_VERSION
#define VELK_VERSION "0.0.0"
#endif

namespace velk {

inline constexpr std::string_view kVelkVersion = VELK_VERSION;

}  // namespace velk
