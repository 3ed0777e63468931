#pragma once

#include <span>
#include <string_view>

#include "registry.h"

namespace velk {

// Reads registry text (the whole file, in memory) in one pass of a
// validating JSON reader; never throws but std::bad_alloc. Entries that are
// malformed (not an object, a missing or invalid id, a repeated id, a
// last_active that is not a string) are skipped with a problem each. A
// member named twice counts with its last value. Unknown members may hold
// any JSON, numbers of any size included, nested up to kMaxRegistryDepth;
// deeper nesting, text after the document (a NUL byte included), another
// version or text that is not JSON make the file unusable.
RegistryRead read_registry(std::string_view text);

// The same reading of `text`, with the same verdict and the same problems
// of the whole file, for recording or forgetting the agents `find`
// (registry_splice): `layout` says where that changes the text, and no
// entry is kept.
RegistryRead read_registry_layout(std::string_view text, const AgentsToFind& find);

}  // namespace velk
