#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace golden {

// Reading the pick-spec report: a lookup never fails by itself, and only a
// JSON string equals a string.

using Json = nlohmann::json;

// The member `key` of `value`, or null when `value` is not an object or has no such member.
const Json& member(const Json& value, std::string_view key);

// Element `index` of `value`, or null when `value` is not an array or is too short.
const Json& element(const Json& value, std::size_t index);

// Whether `value` is an object holding a member `key`, whatever its value (null included).
bool has_member(const Json& value, std::string_view key);

// Whether `value` is a JSON string with exactly the characters of `text`.
bool equals_string(const Json& value, std::string_view text);

// Equality assertion of a report value against a string; shows the value as JSON.
void expect_json_string(const Json& actual, std::string_view expected, std::string_view message = {});

// Presence assertion: `value` must be a JSON array / string. With no message,
// the generic report of a missing value.
void require_array(const Json& value, std::string_view message = {});
const std::string& require_string(const Json& value, std::string_view message = {});

// One JSON document from the tool's stdout bytes: decoded with U+FFFD for
// invalid UTF-8 and trimmed of Unicode white space. Throws
// nlohmann::json::parse_error, whose text carries line and column.
Json parse_report(std::string_view stdout_bytes);

// The value rendered for a diagnostic (invalid UTF-8 replaced).
std::string render(const Json& value);

}  // namespace golden
