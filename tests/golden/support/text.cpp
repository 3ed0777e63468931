#include "text.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace golden {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it
// starts with an invalid one; `*invalid_length` then holds the length of the
// maximal subpart to replace (at least 1).
std::size_t valid_sequence_length(std::string_view s, std::size_t* invalid_length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  *invalid_length = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char b = byte(i);
    const bool ok = (i == 1) ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return 0;
    *invalid_length = i + 1;
  }
  return need + 1;
}

// Decodes the code point of a valid sequence of `length` bytes.
char32_t code_point(std::string_view s, std::size_t length) {
  static constexpr std::array<unsigned char, 5> kLeadMask = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[0]) & kLeadMask[length];
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

constexpr std::string_view kHexDigits = "0123456789abcdef";

// What rendering leaves raw: a report keeps its own line structure and the
// backslashes of escapes made before it.
enum class Keep { nothing, line_feeds_and_backslashes };

void append_escape(std::string& out, std::string_view prefix, char32_t value) {
  out += prefix;
  out += kHexDigits[(value >> 4) & 0xF];
  out += kHexDigits[value & 0xF];
}

void append_ascii(std::string& out, char c, Keep keep) {
  const bool raw = keep == Keep::line_feeds_and_backslashes;
  switch (c) {
    case '\\': out += raw ? "\\" : "\\\\"; return;
    case '\n': out += raw ? "\n" : "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20 || byte == 0x7F) {
    append_escape(out, "\\x", byte);
  } else {
    out += c;
  }
}

std::string render(std::string_view bytes, Keep keep) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::string_view rest = bytes.substr(i);
    const std::size_t n = valid_sequence_length(rest, &invalid);
    if (n == 0) {
      // One escape per byte, so a reader can count the bytes of a broken sequence.
      append_escape(out, "\\x", static_cast<unsigned char>(rest[0]));
      i += 1;
      continue;
    }
    if (n == 1) {
      append_ascii(out, rest[0], keep);
    } else if (const char32_t cp = code_point(rest, n); cp >= 0x80 && cp <= 0x9F) {
      append_escape(out, "\\u00", cp);
    } else if (cp == 0xFFFE || cp == 0xFFFF) {
      append_escape(out, "\\uff", cp);
    } else {
      out.append(rest.substr(0, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes.substr(i), &invalid);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t invalid = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = valid_sequence_length(bytes.substr(i), &invalid);
    if (n == 0) {
      out += kReplacement;
      i += invalid;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t invalid = 0;
  // Leading: walk forward one code point at a time.
  while (!text.empty()) {
    const std::size_t n = valid_sequence_length(text, &invalid);
    if (n == 0 || !is_white_space(code_point(text, n))) break;
    text.remove_prefix(n);
  }
  // Trailing: step back over continuation bytes to the start of the last code point.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::string_view last = text.substr(start);
    const std::size_t n = valid_sequence_length(last, &invalid);
    if (n != last.size() || !is_white_space(code_point(last, n))) break;
    text.remove_suffix(last.size());
  }
  return text;
}

std::string quote_escaped(std::string_view text) {
  const std::string json =
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The JSON form leaves DEL and the C1 controls (U+0080 to U+009F) as they
  // are; they are not printable either.
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
    if (byte == 0x7F) {
      out += "\\u007f";
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += "\\u00";
      out += "0123456789abcdef"[next >> 4];
      out += "0123456789abcdef"[next & 0xF];
      ++i;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string render_visible(std::string_view bytes) { return render(bytes, Keep::nothing); }

std::string report_safe(std::string_view text) { return render(text, Keep::line_feeds_and_backslashes); }

namespace {

// A cut that lands inside a UTF-8 sequence moves at most this far to leave it whole.
constexpr std::size_t kMaxContinuationBytes = 3;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t forward_to_character(std::string_view bytes, std::size_t at, std::size_t limit) {
  for (std::size_t n = 0; n < kMaxContinuationBytes && at < limit && is_continuation(bytes[at]); ++n) ++at;
  return at;
}

std::size_t back_to_character(std::string_view bytes, std::size_t at, std::size_t limit) {
  for (std::size_t n = 0; n < kMaxContinuationBytes && at > limit && is_continuation(bytes[at]); ++n) --at;
  return at;
}

std::string byte_count(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

std::string labelled_excerpt(std::string_view label, std::string_view bytes, ExcerptEnd end) {
  if (bytes.size() <= kExcerptBytes) return std::string(label) + ": " + quote_escaped(decode_lossy(bytes));
  std::size_t from = end == ExcerptEnd::tail ? bytes.size() - kExcerptBytes : 0;
  std::size_t to = end == ExcerptEnd::tail ? bytes.size() : kExcerptBytes;
  // A cut through a character would show as a replacement character.
  from = forward_to_character(bytes, from, to);
  if (to < bytes.size()) to = back_to_character(bytes, to, from);
  const std::size_t left_out = bytes.size() - (to - from);
  return std::string(label) + " (" + std::to_string(left_out) + (end == ExcerptEnd::tail ? " earlier" : " later") +
         " bytes not shown): " + quote_escaped(decode_lossy(bytes.substr(from, to - from)));
}

}  // namespace golden
