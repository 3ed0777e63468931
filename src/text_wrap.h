#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

// `text` broken at spaces into lines of at most `width` columns (a word
// longer than that stands alone on its line), each ending in a newline.
// The first line starts at column `first_column` (text already on it);
// the others are indented by `indent` spaces. Words inside [...] and <...>
// are kept together, so a usage line never breaks inside "[-C <dir>]".
// Runs of spaces between words become one; columns are UTF-8 characters.
std::string wrap_text(std::string_view text, std::size_t width, std::size_t first_column = 0, std::size_t indent = 0);

// The number of columns `text` takes: its UTF-8 characters.
std::size_t text_columns(std::string_view text);

}  // namespace velk
