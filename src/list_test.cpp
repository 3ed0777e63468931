// Whether an agent runs in this repository, by the path of its cwd alone.

#include "list.h"

#include <gtest/gtest.h>

namespace velk {
namespace {

TEST(RunsIn, APathAtOrBelowTheRepositoryByWholeComponents) {
  const struct {
    const char* cwd;
    const char* repository;
    bool expected;
  } cases[] = {
      {"/home/u/repo", "/home/u/repo", true},
      {"/home/u/repo/src/deep", "/home/u/repo", true},
      {"/home/u/repo/", "/home/u/repo", true},
      {"/home/u/repo/./src/../lib", "/home/u/repo", true},
      {"/home/u/repo-other", "/home/u/repo", false},  // a prefix of the text, not of the path
      {"/home/u/rep", "/home/u/repo", false},
      {"/home/u", "/home/u/repo", false},
      {"/home/u/repo/../other", "/home/u/repo", false},
      {"repo/src", "/home/u/repo", false},  // relative: nothing to say where
      {"", "/home/u/repo", false},
      {"/anything", "/", true},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_in(c.cwd, c.repository), c.expected) << c.cwd << " in " << c.repository;
}

}  // namespace
}  // namespace velk
