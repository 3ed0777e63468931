#pragma once

#include <string>
#include <string_view>

namespace velk {

// A JSON reader's parse error in plain words, without the library's
// bracketed code: "not valid JSON at line 1, column 40: the text ends too
// early; expected a value". `what` is the exception's what().
std::string json_syntax_error(std::string_view what);

}  // namespace velk
