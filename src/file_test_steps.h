#pragma once

// Steps the unit tests of file access share: whole files written and read
// back with the standard library, apart from the code under test.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velk::file_test {

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace velk::file_test
