#pragma once

// Steps the unit tests of file access share: whole files written and read
// back with the standard library, apart from the code under test.

#include <sys/types.h>
#include <unistd.h>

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

// The user no file of a test belongs to: root reads and searches every
// directory whatever its mode, so a step that must meet a refusal of the
// kernel's is made as this user when the tests run as root.
inline constexpr uid_t kNobody = 65534;

// Takes `uid` as the effective user for a scope and gives root back on
// leaving it, or the rest of the process would run as somebody else.
class EffectiveUser {
 public:
  explicit EffectiveUser(uid_t uid) : changed_(::seteuid(uid) == 0) {}
  ~EffectiveUser() {
    if (changed_) (void)!::seteuid(0);  // root gave the id away, so root takes it back
  }
  EffectiveUser(const EffectiveUser&) = delete;
  EffectiveUser& operator=(const EffectiveUser&) = delete;
  bool changed() const { return changed_; }

 private:
  bool changed_;
};

}  // namespace velk::file_test
