/*
 * Parses broken texts with RapidJSON and compares the whole message, position included.
 */
#include "json_error.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

// Gives "parsed" for valid input, so a case that unexpectedly parses fails with a readable
// difference.
std::string error_of(std::string_view text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (!doc.HasParseError()) return "parsed";
  return json_syntax_error(text, doc.GetParseError(), doc.GetErrorOffset());
}

// Input that ends too early is reported one past its last byte: the 7 bytes of the third case give
// column 8. A carriage return belongs to the line it ends, so the last case starts counting after
// the newline.
TEST(JsonError, SaysWhereAndWhatIsWrongInPlainWords) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "not valid JSON at line 1, column 1: the document is empty"},
      {"{not json", "not valid JSON at line 1, column 2: missing a name for object member"},
      {"{\"a\":1,", "not valid JSON at line 1, column 8: missing a name for object member"},
      {"{\"a\" 1}", "not valid JSON at line 1, column 6: missing a colon after a name of object member"},
      {"[1,\n2", "not valid JSON at line 2, column 2: missing a comma or ']' after an array element"},
      {"{}\r\n  x", "not valid JSON at line 2, column 3: the document root must not be followed by other values"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

}  // namespace
}  // namespace velk
