#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

inline constexpr std::size_t kMaxAgentIdLength = 64;

// An agent id names a directory under the tool home, so only plain names
// pass: 1 to 64 characters, the first a letter or digit, the rest letters,
// digits, '.', '_' or '-'. "..", "a/b", "/x" and "" are refused.
bool is_valid_agent_id(std::string_view id);

// The rule above in the words a refusal ends with: "an agent id is 1 to
// 64 letters, digits, '.', '_' or '-', beginning with a letter or digit".
const std::string& agent_id_rule();

// The same rule as help describes an argument that is an agent id:
// "agent id: 1 to 64 characters, a letter or digit, then letters, ...".
const std::string& agent_id_help();

// Why `id` is not a valid agent id, for people, showing the id and the
// offending character as text (controls escaped): "'a/b' is not a valid
// agent id: '/' (character 2) is not allowed; an agent id is ...", or
// "... is 65 characters, at most 64; ...". Empty for a valid id.
[[nodiscard]] std::string agent_id_problem(std::string_view id);

}  // namespace velk
