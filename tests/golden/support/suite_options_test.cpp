/*
 * Checks the command-line parser, the selection of checks by words, the hints for a mistyped word
 * and the filter matcher, each called directly as a function. Parser cases go through one helper,
 * which puts the program name first and serves the variables from a map instead of the process
 * environment. Most cases are rows of a table run by one loop, with the row's input as the trace
 * or failure message. Messages are compared as literal text, so new wording or a changed limit in
 * the parser needs the matching rows changed too.
 */
#include "support/suite_options.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using golden::KeepPolicy;
using golden::ParsedCommandLine;
using namespace std::chrono_literals;

// The parser passes args[0] on to `rest` without looking at it, so the program name goes in here
// and a case lists just what a user would type.
ParsedCommandLine parse(std::vector<std::string_view> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), "golden_live");
  // The lambda owns the map, so the c_str() pointers it hands out stay valid for the whole call.
  // An absent name gives nullptr, which keeps an unset variable distinct from an empty one.
  return golden::parse_suite_command_line(args, [env = std::move(env)](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(SuiteCommandLine, SplitsOwnOptionsWordsAndGoogleTestFlags) {
  // Words, own options and GoogleTest flags are mixed on purpose: each kind must come out in its
  // own list with its order kept.
  const ParsedCommandLine parsed =
      parse({"fork", "--exact", "--gtest_filter=live.*", "--jobs=3", "pick_spec_zero", "--timeout=5", "--list", "--gtest_brief"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.words, (std::vector<std::string>{"fork", "pick_spec_zero"}));
  EXPECT_TRUE(parsed.options.exact);
  EXPECT_TRUE(parsed.options.list);
  EXPECT_EQ(parsed.options.jobs, 3);
  EXPECT_EQ(parsed.options.time_limit, 5s);
  EXPECT_EQ(parsed.rest, (std::vector<std::string>{"golden_live", "--gtest_filter=live.*", "--gtest_brief"}));
}

// GoogleTest would answer these with its whole help, or leave them: they are
// refused here, each in one line, with the known option it is close to.
TEST(SuiteCommandLine, UnknownOptionsAreRefusedWithTheKnownOneTheyAreCloseTo) {
  struct Unknown {
    std::string_view arg;
    std::string error;
    std::string suggestion;
  };
  // The suggestion is looked up for the part before '=', so "--job=2" is compared as "--job".
  // "--list=x" is unknown because a switch matches only as the whole argument. A known GoogleTest
  // flag with a missing or bad value gets its own message and no suggestion.
  const Unknown cases[] = {
      {"--gtest_fliter=x", "unknown option '--gtest_fliter=x'; run golden_live --help to see the options",
       "did you mean '--gtest_filter'?"},
      {"--job=2", "unknown option '--job=2'; run golden_live --help to see the options", "did you mean '--jobs'?"},
      {"--exatc", "unknown option '--exatc'; run golden_live --help to see the options", "did you mean '--exact'?"},
      {"--gtest_brif", "unknown option '--gtest_brif'; run golden_live --help to see the options",
       "did you mean '--gtest_brief'?"},
      {"--bogus", "unknown option '--bogus'; run golden_live --help to see the options", ""},
      {"--gtest_internal_run_death_test=x", "unknown option '--gtest_internal_run_death_test=x'; run golden_live --help to see the options", ""},
      {"-gtest_filter=x", "unknown option '-gtest_filter=x'; run golden_live --help to see the options", "did you mean '--gtest_filter'?"},
      {"--list=x", "unknown option '--list=x'; run golden_live --help to see the options", ""},
      {"--gtest_filter", "--gtest_filter needs a value: --gtest_filter=VALUE", ""},
      {"--gtest_repeat", "--gtest_repeat needs a value: --gtest_repeat=N", ""},
      {"--gtest_repeat=two", "--gtest_repeat needs a whole number, got 'two'", ""},
      {"--gtest_random_seed=99999999999", "--gtest_random_seed needs a whole number, got '99999999999'", ""},
      // What the person typed is shown, but no control character reaches the terminal.
      {"--\x1b[2J", "unknown option '--\\x1b[2J'; run golden_live --help to see the options", ""},
      {"--gtest_repeat=\x07", "--gtest_repeat needs a whole number, got '\\x07'", ""},
  };
  for (const Unknown& c : cases) {
    SCOPED_TRACE(c.arg);
    // Parsing goes on after an error, so the valid option behind the bad argument checks that the
    // first error and its suggestion survive to the end.
    const ParsedCommandLine parsed = parse({"fork", c.arg, "--jobs=2"});
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.suggestion, c.suggestion);
  }
}

// Each form GoogleTest takes goes on to it, unjudged.
TEST(SuiteCommandLine, FlagsGoogleTestTakesGoOnToIt) {
  for (const std::string_view arg : {"--gtest_shuffle", "--gtest_shuffle=0", "--gtest_filter=", "--gtest_repeat=-1",
                                     "--gtest_repeat= 3", "--gtest_output=xml:x.xml", "--gtest_color=no"}) {
    SCOPED_TRACE(arg);
    const ParsedCommandLine parsed = parse({arg});
    EXPECT_EQ(parsed.error, "");
    // The argument must arrive with its text unchanged, including an empty value or a space before
    // the number.
    EXPECT_EQ(parsed.rest, (std::vector<std::string>{"golden_live", std::string(arg)}));
  }
}

TEST(SuiteCommandLine, DefaultsAskForNothing) {
  // Empty variables must count as unset: an empty GOLDEN_LIVE_TIMEOUT handed to the number parser
  // would be an error.
  const ParsedCommandLine parsed = parse({}, {{"GOLDEN_LIVE_KEEP", ""}, {"GOLDEN_LIVE_TIMEOUT", ""}});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.jobs, 1);
  EXPECT_EQ(parsed.options.time_limit, std::nullopt);
  EXPECT_EQ(parsed.options.keep, KeepPolicy::none);
  EXPECT_TRUE(parsed.options.words.empty());
  EXPECT_FALSE(parsed.options.exact || parsed.options.list);
}

TEST(SuiteCommandLine, VariablesAreReadAndTheOptionWins) {
  const std::map<std::string, std::string> env = {{"GOLDEN_LIVE_KEEP", "failed"}, {"GOLDEN_LIVE_TIMEOUT", "30"}};
  EXPECT_EQ(parse({}, env).options.time_limit, 30s);
  EXPECT_EQ(parse({}, env).options.keep, KeepPolicy::failed);
  // The variable sets 30 first, then the option overwrites it with 2.
  EXPECT_EQ(parse({"--timeout=2"}, env).options.time_limit, 2s);
  // 0 is stored as given; the parser does not turn it into a number of cores.
  EXPECT_EQ(parse({"--jobs=0"}).options.jobs, 0);
}

struct BadInput {
  std::vector<std::string_view> args;
  std::map<std::string, std::string> env;
  // The start of the expected message, so a row can stop at "needs" where the rest adds nothing.
  std::string complaint;
};

TEST(SuiteCommandLine, BadValuesAreRefusedNamingWhatIsWrong) {
  // 65 is one above kMaxJobs and 0 one below the shortest time limit. "1.5" fails because number
  // parsing stops at the '.', short of the end. In "--jobs --list" the next argument starts with
  // "--", so it is not taken as the value.
  const BadInput cases[] = {
      {{"--jobs=65"}, {}, "--jobs needs a whole number from 0 (one per core) to 64, got '65'"},
      {{"--jobs", "65"}, {}, "--jobs needs a whole number from 0 (one per core) to 64, got '65'"},
      {{"--jobs"}, {}, "--jobs needs a value: --jobs N or --jobs=N"},
      {{"--jobs", "--list"}, {}, "--jobs needs a value: --jobs N or --jobs=N"},
      {{"--timeout"}, {}, "--timeout needs a value: --timeout N or --timeout=N"},
      {{"--jobs=-1"}, {}, "--jobs needs"},
      {{"--jobs="}, {}, "--jobs needs"},
      {{"--timeout=0"}, {}, "--timeout needs a whole number of seconds from 1 to 86400, got '0'"},
      {{"--timeout=1.5"}, {}, "--timeout needs"},
      {{}, {{"GOLDEN_LIVE_TIMEOUT", "soon"}}, "GOLDEN_LIVE_TIMEOUT must be a whole number of seconds from 1 to 86400, got 'soon'"},
      {{}, {{"GOLDEN_LIVE_KEEP", "yes"}}, "GOLDEN_LIVE_KEEP must be 'failed', 'all' or empty, got 'yes'"},
  };
  for (const BadInput& c : cases) {
    const std::string error = parse(c.args, c.env).error;
    EXPECT_TRUE(error.starts_with(c.complaint)) << error;
  }
}

// As `make -j 2` and `cargo --jobs 2` take them: the value may follow as
// the next argument, which is then no word.
TEST(SuiteCommandLine, ValuesMayFollowAsTheNextArgument) {
  // The last "list" has no dashes and is a word: each option must skip exactly one value, no more.
  const ParsedCommandLine parsed = parse({"--jobs", "2", "--timeout", "5", "list"});
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.jobs, 2);
  EXPECT_EQ(parsed.options.time_limit, 5s);
  EXPECT_EQ(parsed.options.words, std::vector<std::string>{"list"});
}

TEST(SuiteCommandLine, EveryFormOfHelpAsksForHelp) {
  for (const std::string_view form : {"--help", "-h", "-?", "/?"}) {
    const ParsedCommandLine parsed = parse({"list", form});
    EXPECT_TRUE(parsed.options.help) << form;
    // "/?" does not start with '-', so it would land among the words if the parser did not test
    // for help first.
    EXPECT_EQ(parsed.options.words, std::vector<std::string>{"list"}) << form;
    EXPECT_EQ(parsed.rest, std::vector<std::string>{"golden_live"}) << form;
  }
  EXPECT_FALSE(parse({"list"}).options.help);
}

TEST(SuiteCommandLine, VersionAsksForTheVersionOnly) {
  const ParsedCommandLine parsed = parse({"--version"});
  EXPECT_TRUE(parsed.options.version);
  EXPECT_FALSE(parsed.options.help);
  EXPECT_EQ(parsed.error, "");
  EXPECT_FALSE(parse({"list"}).options.version);
}

// A word that selects no check: the words close to it that would, each
// with the checks it selects; a part of a name, a run of parts, or with
// --exact a whole name; nothing for a word close to none.
TEST(SelectionHints, OfferTheCloseWordsThatSelectChecks) {
  // Two names share the part "fork", so one hint can select two checks. "golden_list_empty" offers
  // golden, golden_list, golden_list_empty, list, list_empty and empty as candidates.
  const std::string_view names[] = {"fork_invalid_src_id_rejected", "fork_no_context_exits_1", "golden_list_empty",
                                    "pick_spec_zero_agents_emits_prompt_new"};
  // With exact set only whole names are candidates, so "frok" finds nothing there. A hint that
  // selects just the check of the same name is shown without the list in parentheses.
  const struct {
    std::string_view word;
    bool exact;
    std::string said;
  } cases[] = {
      {"frok", false, "did you mean 'fork' (fork_invalid_src_id_rejected, fork_no_context_exits_1)?"},
      {"pickspec", false, "did you mean 'pick_spec' (pick_spec_zero_agents_emits_prompt_new)?"},
      {"lsit_empty", false, "did you mean 'list_empty' (golden_list_empty)?"},
      {"golden_list_emtpy", true, "did you mean 'golden_list_empty'?"},
      {"frok", true, ""},
      {"xyzzy", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(golden::describe_hints(golden::selection_hints(c.word, names, c.exact)), c.said) << c.word;
  }
  // The hints hold views into `names`, which must outlive them.
  const std::vector<golden::SelectionHint> hints = golden::selection_hints("golden_lst", names, false);
  ASSERT_FALSE(hints.empty());
  EXPECT_EQ(hints.front().word, "golden_list");
}

TEST(SelectionHints, NameThreeChecksAndCountTheRest) {
  const std::string_view names[] = {"a_one", "a_two", "a_three", "a_four", "a_five"};
  EXPECT_EQ(golden::describe_hints(golden::selection_hints("zzzz", names, false)), "");
  // Built by hand, so the text does not depend on how close words are ranked. Five checks with
  // three shown leave "2 more".
  const std::vector<golden::SelectionHint> hints{{"a", {names[0], names[1], names[2], names[3], names[4]}}};
  EXPECT_EQ(golden::describe_hints(hints), "did you mean 'a' (a_one, a_two, a_three and 2 more)?");
}

TEST(SelectedByWords, ContainsOrWithExactEquals) {
  golden::SuiteOptions options;
  EXPECT_TRUE(golden::selected_by_words("golden_list_empty", options));
  // One matching word is enough: "fork" selects the first name below and "zero" the second.
  options.words = {"fork", "zero"};
  EXPECT_TRUE(golden::selected_by_words("fork_no_context_exits_1", options));
  EXPECT_TRUE(golden::selected_by_words("pick_spec_zero_agents_emits_prompt_new", options));
  EXPECT_FALSE(golden::selected_by_words("golden_list_empty", options));
  options.exact = true;
  EXPECT_FALSE(golden::selected_by_words("fork_no_context_exits_1", options));
  // Exact words may carry the "live." prefix, as in a full GoogleTest name.
  options.words = {"golden_list_empty", "live.fork_no_context_exits_1"};
  EXPECT_TRUE(golden::selected_by_words("golden_list_empty", options));
  EXPECT_TRUE(golden::selected_by_words("fork_no_context_exits_1", options));
  EXPECT_FALSE(golden::selected_by_words("golden_list_psyches_empty", options));
}

TEST(MatchesTestFilter, FollowsGoogleTestsPatternLanguage) {
  struct Case {
    std::string_view filter;
    bool matches;
  };
  // A pattern must cover the whole name, so "live.golden_list" fails without a '*'.
  // "-live.golden_*" has an empty positive part, read as "*", and then excludes the name; the
  // wholly empty filter has no '-' and matches nothing here. "*list*empty" needs the matcher to go
  // back to its last '*'.
  const Case cases[] = {
      {"*", true},
      {"live.golden_list_empty", true},
      {"live.golden_list", false},
      {"live.golden_*", true},
      {"live.golden_list_?mpty", true},
      {"other.*:live.*_empty", true},
      {"-live.golden_*", false},
      {"live.*-live.fork*", true},
      {"live.*-*list*:x", false},
      {"*list*empty", true},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(golden::matches_test_filter("live.golden_list_empty", c.filter), c.matches) << c.filter;
  }
}

}  // namespace
