#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// RapidJSON, the one JSON reader of the tool (the registry, info.json). Its
// parse stack starts as a null pointer and its first growth check adds to
// it, which clang's UBSan reports (harmless: it is compared, never
// dereferenced). Exempt only that check, only in RapidJSON's code.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

namespace velk {

// "line 3, column 11": where byte `offset` of `text` stands, as an editor
// counts, from 1.
std::string text_position(std::string_view text, std::size_t offset);

// A JSON parse error in plain words: "not valid JSON at line 1, column 31:
// missing a closing quotation mark in string".
std::string json_syntax_error(std::string_view text, rapidjson::ParseErrorCode code, std::size_t offset);

}  // namespace velk
