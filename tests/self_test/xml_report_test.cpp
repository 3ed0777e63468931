// The XML report that CI reads stays well-formed whatever bytes the tool
// printed: control bytes and bytes that are not UTF-8 reach the failure
// messages escaped.

#include <expat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "fake_tool.h"
#include "suite_bench.h"
#include "support/launch.h"

namespace self_test {
namespace {

// Parses `xml` with a conforming parser; returns the parser's complaint, or
// "" when it is well-formed. `text` gets every attribute value and character
// data, for searching.
std::string xml_problem(const std::string& xml, std::string* text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, text);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char*, const XML_Char** attributes) {
        for (int i = 0; attributes[i] != nullptr; i += 2) *static_cast<std::string*>(data) += attributes[i + 1];
      },
      nullptr);
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* chars, int length) {
    static_cast<std::string*>(data)->append(chars, static_cast<std::size_t>(length));
  });
  std::string problem;
  if (XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) {
    problem = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
              std::to_string(XML_GetCurrentLineNumber(parser));
  }
  XML_ParserFree(parser);
  return problem;
}

TEST(XmlReport, StaysWellFormedWhenTheToolPrintsEscAndInvalidBytes) {
  const SuiteBench bench(fake_tool_script("pick_all_live", "printf '\\033[31mboom\\377\\n' >&2; printf '\\033\\377'; exit 1"));
  const std::string report = (bench.root() / "report.xml").string();
  golden::LaunchCommand command(GOLDEN_LIVE_BINARY);
  command.arg("--gtest_output=xml:" + report).env("VELK_BINARY", bench.tool_path().string());
  command.env("TMPDIR", bench.tmp_dir().string());
  const golden::RunResult run = golden::run(command);
  ASSERT_EQ(run.exit_code, 101) << run.stdout_bytes;

  std::ifstream in(report, std::ios::binary);
  std::ostringstream xml;
  xml << in.rdbuf();
  std::string text;
  EXPECT_EQ(xml_problem(xml.str(), &text), "");
  EXPECT_NE(text.find("pick-spec should exit 0; stderr=\\x1b[31mboom"), std::string::npos) << text;
}

}  // namespace
}  // namespace self_test
