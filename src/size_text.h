#pragma once

#include <cstdint>
#include <string>

namespace velk {

// A byte count as people read it: "512 B", "1.2 KiB", "12 MiB", "340 GiB":
// powers of 1024, one decimal below ten units, whole units above.
std::string size_text(std::uintmax_t bytes);

}  // namespace velk
