// The generated completions and man page name every command and option of
// the table that drives the parser, each in the form its format writes.

#include "completion_scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "documented_commands.h"
#include "man_page.h"

namespace velk {
namespace {

using testing::HasSubstr;

std::string as_is(std::string_view name) { return std::string(name); }

// fish names options without dashes: "-l all", "-s C".
std::string fish_form(std::string_view name) {
  return name.starts_with("--") ? "-l " + std::string(name.substr(2)) : "-s " + std::string(name.substr(1));
}

// roff writes each minus sign as \-.
std::string roff_form(std::string_view name) {
  std::string out;
  for (const char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

struct Format {
  const char* name;
  std::string text;
  std::function<std::string(std::string_view)> command;  // how a command name appears
  std::function<std::string(std::string_view)> option;   // how an option name appears
};

TEST(GeneratedFiles, NameEveryCommandAndOption) {
  const CommandSpec& root = velk_command();
  const Format formats[] = {
      {"bash", bash_completion(root), as_is, as_is},
      {"zsh", zsh_completion(root), as_is, as_is},
      {"fish", fish_completion(root), as_is, fish_form},
      {"man", man_page(root, "0.1.0", "2026-12-16"), roff_form, roff_form},
  };
  for (const Format& format : formats) {
    for (const CommandAt& at : visible_commands(root)) {
      EXPECT_THAT(format.text, HasSubstr(format.command(at.spec->name))) << format.name << ": " << at.words;
      for (const OptionSpec& option : options_with_help(*at.spec)) {
        EXPECT_THAT(format.text, HasSubstr(format.option(option.name))) << format.name << ": " << at.words << ' ' << option.name;
        if (option.short_name.empty()) continue;
        EXPECT_THAT(format.text, HasSubstr(format.option(option.short_name))) << format.name << ": " << at.words << ' ' << option.short_name;
      }
    }
  }
}

// Completing an agent id asks velk for the ids: every argument or option
// value that is an agent id leads to __complete-ids in each script.
TEST(GeneratedFiles, AgentIdsComeFromVelk) {
  const CommandSpec& root = velk_command();
  for (const std::string& script : {bash_completion(root), zsh_completion(root), fish_completion(root)}) {
    EXPECT_THAT(script, HasSubstr(std::string(kCompleteIdsCommand)));
  }
  // Each argument offers the set of ids it takes: forget the registry's,
  // psyche-download, clear-psyche and fork's source those with a context,
  // pick-spec --resolve either; forget takes one id or more, so each word
  // after it is an id. add's ids are new: nothing is offered.
  const struct {
    std::string bash_case;  // as the bash script's case pattern names the place
    std::string fish_place; // as the fish script's condition names it
    std::string set;        // the word given to the ids helper
  } places[] = {
      {"\"velk live psyche-download:0\")", "-n '__velk_at \\'velk live psyche-download\\' 0'", "saved"},
      {"\"velk live clear-psyche:0\")", "-n '__velk_at \\'velk live clear-psyche\\' 0'", "saved"},
      {"\"velk live fork:0\")", "-n '__velk_at \\'velk live fork\\' 0'", "saved"},
      {"\"velk live forget:\"*)", "-n '__velk_at \\'velk live forget\\''", "listed"},
      {"\"velk live context-save:0\")", "-n '__velk_at \\'velk live context-save\\' 0'", ""},
  };
  for (const auto& at : places) {
    EXPECT_THAT(bash_completion(root), HasSubstr(at.bash_case + " mapfile -t COMPREPLY < <(compgen -W \"$(_velk_ids " +
                                                 (at.set.empty() ? "''" : at.set) + " \"${dirs[@]}\")\""));
    // fish asks for each id with what it is, which it shows as the id's description.
    EXPECT_THAT(fish_completion(root), HasSubstr(at.fish_place + " -a '(__velk_ids" + (at.set.empty() ? "" : " ") + at.set +
                                                 " described)'\n"));
  }
  EXPECT_THAT(bash_completion(root), HasSubstr("\"velk live pick-spec:--resolve\") mapfile -t COMPREPLY < <(compgen -W "
                                               "\"$(_velk_ids '' \"${dirs[@]}\")\""));
  EXPECT_THAT(bash_completion(root), testing::Not(HasSubstr("\"velk live add:")));
  EXPECT_THAT(bash_completion(root), testing::Not(HasSubstr("\"velk live fork:1\")")));
}

TEST(GeneratedFiles, HiddenCommandsStayOutOfTheManPage) {
  EXPECT_THAT(man_page(velk_command(), "0.1.0", "2026-12-16"), testing::Not(HasSubstr(roff_form(kCompleteIdsCommand))));
}

}  // namespace
}  // namespace velk
