#pragma once

#include <cstring>
#include <string>

namespace foundation {

// The system's text for an errno value, with its number:
// "No such file or directory (os error 2)".
inline std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

}  // namespace foundation
