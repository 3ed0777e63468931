#pragma once

#include <string>
#include <string_view>

namespace velk {

// `text` safe to show on a terminal inside a message: valid UTF-8 that
// prints stays as it is (a path like /home/jörg reads as written), while
// every control character is shown as \xNN: C0 controls (ESC, newline, ...),
// DEL, the C1 controls U+0080 to U+009F (both bytes of their UTF-8 form),
// and every byte that is not part of valid UTF-8, so a raw 0x9B cannot
// start an escape sequence either.
std::string terminal_text(std::string_view text);

}  // namespace velk
