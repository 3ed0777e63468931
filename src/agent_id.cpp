/*
 * Decides whether an agent id is acceptable and words the rule and the reason for a refusal. The
 * explanation runs the validator first, then repeats its tests in the same order (empty, length,
 * first character, the rest), so the first one broken is named. Both rule sentences are built from
 * the same word constants and length limit.
 */
#include "agent_id.h"

#include <fmt/format.h>

#include "terminal_text.h"
#include "text_wrap.h"

namespace velk {

namespace {

// The rule's parts in words, beside the code that applies them.
constexpr std::string_view kFirstCharacterWords = "a letter or digit";
constexpr std::string_view kCharacterWords = "letters, digits, '.', '_' or '-'";

// Explicit ranges keep the answer independent of the locale and refuse every byte above 0x7F.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_id_character(char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that starts at byte `pos`: a whole UTF-8 sequence, so 'ö'
// reads as one character (an invalid byte stays alone and shows escaped).
std::string_view character_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < text.size() && is_continuation_byte(text[end]) && end - pos < 4) ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

const std::string& agent_id_rule() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::string words = fmt::format("an agent id is 1 to {} {}, beginning with {}", kMaxAgentIdLength,
                                               kCharacterWords, kFirstCharacterWords);
  return words;
}

const std::string& agent_id_help() {
  static const std::string words = fmt::format("agent id: 1 to {} characters, {}, then {}", kMaxAgentIdLength,
                                               kFirstCharacterWords, kCharacterWords);
  return words;
}

bool is_valid_agent_id(std::string_view id) {
  // The empty test must come first, since front() needs at least one character.
  if (id.empty() || id.size() > kMaxAgentIdLength || !is_ascii_alnum(id.front())) return false;
  for (const char c : id) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

std::string agent_id_problem(std::string_view id) {
  if (is_valid_agent_id(id)) return "";
  const std::string what = fmt::format("'{}' is not a valid agent id", terminal_text(id));
  std::string why;
  if (id.empty()) {
    return fmt::format("the agent id is empty; {}", agent_id_rule());
  } else if (id.size() > kMaxAgentIdLength) {
    why = fmt::format("it is {} characters, at most {}", text_columns(id), kMaxAgentIdLength);
  } else if (!is_ascii_alnum(id.front())) {
    why = fmt::format("it begins with '{}'", terminal_text(character_at(id, 0)));
  } else {
    std::size_t pos = 0, number = 1;
    // Needs no bounds check: the id failed validation but passed the tests above, so a refused
    // byte lies ahead. Everything before it is single-byte ASCII, so number stays pos + 1: "a/b"
    // stops at pos 1, character 2.
    while (is_id_character(id[pos])) {
      ++pos;
      ++number;
    }
    why = fmt::format("'{}' (character {}) is not allowed", terminal_text(character_at(id, pos)), number);
  }
  return fmt::format("{}: {}; {}", what, why, agent_id_rule());
}

}  // namespace velk
