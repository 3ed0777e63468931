// Alone in its file so that a second build of the suite can hold its golden
// files somewhere else: each build links the library that fixes its root.

#include "golden.h"

#ifndef VELK_PROJECT_ROOT
#error "VELK_PROJECT_ROOT must name the project directory"
#endif

namespace golden {

std::filesystem::path project_root() { return std::filesystem::path(VELK_PROJECT_ROOT); }

}  // namespace golden
