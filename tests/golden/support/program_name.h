#pragma once

namespace golden {

// The suite's name, with which each of its messages begins.
inline constexpr const char* kProgram = "golden_live";

}  // namespace golden
