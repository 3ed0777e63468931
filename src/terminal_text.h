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

// `text` safe to print on one line where only ASCII may stand (the subject
// of a "CODE:subject" line, an id quoted in a message): printable ASCII as
// it is, every other byte and the backslash as \xNN, so a hostile id cannot
// break a message or drive a terminal.
std::string printable(std::string_view text);

}  // namespace velk
