#include "json_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velk {
namespace {

std::string error_of(const char* text) {
  try {
    const auto parsed = nlohmann::json::parse(text);
    return parsed.dump();
  } catch (const nlohmann::json::exception& error) {
    return json_syntax_error(error.what());
  }
}

TEST(JsonError, SaysWhereAndWhatWasExpectedInPlainWords) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "not valid JSON at line 1, column 1: the text ends too early; expected a value"},
      {"{not json", "not valid JSON at line 1, column 3: unexpected text '{no'; expected a string in double quotes"},
      {"{\"a\":1,", "not valid JSON at line 1, column 8: the text ends too early; expected a string in double quotes"},
      {"{\"a\" 1}", "not valid JSON at line 1, column 6: unexpected number literal; expected ':'"},
      {"[1,\n2", "not valid JSON at line 2, column 2: the text ends too early; expected ']'"},
      {"{} x", "not valid JSON at line 1, column 4: unexpected text '{} x'; expected nothing more"},
  };
  for (const auto& c : cases) {
    const std::string message = error_of(c.text);
    EXPECT_EQ(message, c.message) << c.text;
    EXPECT_EQ(message.find("json.exception"), std::string::npos);
  }
}

}  // namespace
}  // namespace velk
