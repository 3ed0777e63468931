#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velk {

// The known words a mistyped `word` most likely meant: those a letter or two
// away (a transposition counts as one), or that `word` begins (three letters
// at least), best first; empty when nothing is close. Leading dashes of
// options are compared too, so "--versio" finds "--version", and a short
// option "-V" finds the long options that start with its letter.
std::vector<std::string> suggestions(std::string_view word, const std::vector<std::string>& known);

// "did you mean 'list'?" or "did you mean 'list' or 'list-psyches'?"; empty
// when there is nothing to suggest.
std::string did_you_mean(const std::vector<std::string>& words);

}  // namespace velk
