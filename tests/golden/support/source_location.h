#pragma once

namespace golden {

// The file and line of a call site, taken as a default argument the way
// std::source_location::current() is. Spelled with the builtins that g++ and
// clang share, because clang 14 (the sanitizer and fuzz builds) cannot compile
// libstdc++ 12's <source_location>.
class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation(file, line);
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  constexpr SourceLocation(const char* file, unsigned line) noexcept : file_(file), line_(line) {}

  const char* file_;
  unsigned line_;
};

}  // namespace golden
