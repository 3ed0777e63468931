// Golden exit-code files are read by the suite, and the tool's output is
// decoded, trimmed and quoted for its messages: all from bytes it does not control.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "support/golden.h"
#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velk_fuzz::broken;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string decoded = golden::decode_lossy(bytes);
  if (!golden::is_valid_utf8(decoded)) broken("decode_lossy returned invalid UTF-8");
  const bool valid = golden::is_valid_utf8(bytes);
  if (valid && decoded != bytes) broken("decode_lossy changed valid UTF-8");

  // The trimmer and the exit-code parser take valid UTF-8, as golden_exitcode
  // hands them only text that passed is_valid_utf8.
  const std::string_view text = valid ? bytes : std::string_view(decoded);
  const std::string_view trimmed = golden::trim_unicode_whitespace(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) {
    broken("trimming gave text that is not part of its input");
  }
  if (!golden::is_valid_utf8(trimmed)) broken("trimming cut a character in two");
  if (golden::trim_unicode_whitespace(trimmed) != trimmed) broken("trimming twice trims more");

  const golden::ExitCodeParse parsed = golden::parse_exit_code(text);
  if (parsed.error != golden::ExitCodeError::none && parsed.value != 0) broken("a failed parse with a value");
  (void)golden::describe(parsed.error);
  if (parsed.error == golden::ExitCodeError::none) {
    // The value written back in decimal parses to itself.
    const golden::ExitCodeParse again = golden::parse_exit_code(std::to_string(parsed.value));
    if (again.error != golden::ExitCodeError::none || again.value != parsed.value) broken("an exit code does not survive printing");
  }

  const std::string quoted = golden::quote_escaped(bytes);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') broken("quote_escaped did not quote");
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20) broken("quote_escaped let a control character through");
  }
  return 0;
}
