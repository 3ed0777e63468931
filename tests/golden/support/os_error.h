#pragma once

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace golden {

// The system's text for an errno value, with its number:
// "No such file or directory (os error 2)".
inline std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace golden
