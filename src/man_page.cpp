/*
 * Builds one roff string by appending man-macro sections in page order, from the title line to the
 * closing pointer to help. The command tree is flattened once into a list of visible commands, and
 * the synopsis, the command sections, the reference sections and the exit statuses each walk that
 * list. Table text goes through the escaper before it lands in the page, while the macros around
 * it are written raw. Nothing is kept between calls.
 */
#include "man_page.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

#include "documented_commands.h"
#include "help_text.h"
#include "tour.h"

namespace velk {

namespace {

// Text for roff: a backslash is \e, a minus sign \- (so options copy and
// search as typed), and a line must not start with a control character.
// A command quoted in `backticks` is set in bold, as man pages show what to
// type; a backtick without a partner stays one (\(ga).
std::string roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  bool in_code = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The zero-width \& goes before the character, so a text line such as ".velk" prints as text
    // instead of being read as a macro.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '`') {
      // Bold opens only when a later backtick exists, so it is closed by the end of the text: "a
      // `b` c`" gives a \fBb\fR c\(ga.
      if (in_code) {
        out += "\\fR";
        in_code = false;
      } else if (text.find('`', i + 1) != std::string_view::npos) {
        out += "\\fB";
        in_code = true;
      } else {
        out += "\\(ga";
      }
    } else if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// Cuts through the first space, so "Usage: velk live list" becomes "velk live list".
std::string usage_without_prefix(const CommandPath& path) {
  const std::string line = usage_line(path);
  return line.substr(line.find(' ') + 1);
}

// A term and its text, as in a definition list.
std::string tagged(std::string_view term, std::string_view text, bool bold = true) {
  return fmt::format(".TP\n{}{}\n{}\n", bold ? ".B " : "", roff(term), roff(text));
}

// Rebuilds the chain of specs by looking up each word under the one before: "velk live list"
// leaves " live list" after the root's name, then finds live, then list. The words must begin with
// the root's name and be parted by single spaces. For the root itself nothing is left, and the
// path is the root alone.
CommandPath path_of(const CommandAt& at, const CommandSpec& root) {
  CommandPath path{&root};
  std::string_view rest = std::string_view(at.words).substr(root.name.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string_view name = rest.substr(0, rest.find(' '));
    path.push_back(find_subcommand(*path.back(), name));
    rest.remove_prefix(name.size());
  }
  return path;
}

std::string command_section(const CommandAt& at, const CommandSpec& root) {
  const CommandSpec& spec = *at.spec;
  std::string out = fmt::format(".SS \"{}\"\n{}.\n", roff(usage_without_prefix(path_of(at, root))), roff(spec.summary));
  if (!spec.description.empty()) out += fmt::format(".PP\n{}\n", roff(spec.description));
  for (const ArgumentSpec& argument : spec.arguments) out += tagged(fmt::format("<{}>", argument.name), argument.help, false);
  for (const OptionSpec& option : spec.options) out += tagged(option_label(option), option.help);
  const CommandPath path = path_of(at, root);
  // .RS indents the list under its label, and the matching .RE must follow, or the rest of the
  // page stays indented.
  out += ".PP\nExit status:\n.RS\n";
  for (const ExitCodeSpec& exit : exit_statuses_of(path)) out += tagged(std::to_string(exit.code), exit.meaning, false);
  out += ".RE\n";
  const std::vector<RefusalUse> refusals = refusals_of(path);
  if (!refusals.empty()) {
    out += ".PP\nRefusals:\n.RS\n";
    for (const RefusalUse& use : refusals) out += tagged(refusal_label(use.refusal), refusal_text(use));
    out += ".RE\n";
  }
  return out;
}

// A synopsis line: the usage of the command with the options of the root
// that go before it ("velk [-C <dir>] live list [--all] [--json]").
std::string synopsis_line(const CommandAt& at, const CommandSpec& root) {
  std::string line(root.name);
  for (const OptionSpec& option : root.options) {
    // The version option runs without a command, so it has its own synopsis line in man_page.
    if (option.name != kVersionOption) line += " " + option_usage(option);
  }
  const std::string usage = usage_without_prefix(path_of(at, root));
  // Only the root's name is cut, so the remainder keeps its leading space and joins the options
  // directly.
  return line + usage.substr(root.name.size());
}

// Every exit status of the commands and every refusal in the table.
std::string exit_status_section(const std::vector<CommandAt>& commands) {
  std::vector<ExitCodeSpec> statuses;
  for (const CommandAt& at : commands) {
    for (const ExitCodeSpec& exit : at.spec->exit_codes) {
      const auto same = [&exit](const ExitCodeSpec& had) { return had.code == exit.code; };
      // The first meaning met for a code stands; later commands with the same code add nothing.
      if (std::find_if(statuses.begin(), statuses.end(), same) == statuses.end()) statuses.push_back(exit);
    }
  }
  statuses.push_back({kExitRefused, "refused or failed: a line CODE:subject on stderr, then a sentence; "
                                    "each command above lists its codes:"});
  // The refusal status was appended last, so sorting moves it to its place by number.
  std::stable_sort(statuses.begin(), statuses.end(), [](const ExitCodeSpec& a, const ExitCodeSpec& b) { return a.code < b.code; });
  std::string out = ".SH \"EXIT STATUS\"\n";
  for (const ExitCodeSpec& exit : statuses) {
    out += tagged(std::to_string(exit.code), exit.meaning);
    // The refusals are nested under this one status.
    if (exit.code != kExitRefused) continue;
    out += ".RS\n";
    for (const RefusalSpec& refusal : all_refusals()) out += tagged(refusal_label(refusal.refusal), refusal.meaning);
    out += ".RE\n";
  }
  return out;
}

}  // namespace

std::string man_page(const CommandSpec& root, std::string_view version, std::string_view date) {
  const std::vector<CommandAt> commands = visible_commands(root);
  std::string out = fmt::format(".TH VELK 1 {} \"{} {}\" \"User Commands\"\n", date, root.name, version);
  out += fmt::format(".SH NAME\n{} \\- {}\n", root.name, roff(root.summary));
  out += ".SH SYNOPSIS\n.nf\n";
  for (const CommandAt& at : commands) {
    // Only commands without subcommands get a synopsis line; a group still gets its section under
    // COMMANDS.
    if (at.spec->subcommands.empty()) out += roff(synopsis_line(at, root)) + "\n";
  }
  out += fmt::format("{} {}\n{} \\-\\-help\n.fi\n", root.name, roff(kVersionOption), root.name);
  out += fmt::format(".SH DESCRIPTION\n{}\n", roff(root.description));
  out += ".SH OPTIONS\n";
  for (const OptionSpec& option : options_with_help(root)) out += tagged(option_label(option), option.help);
  out += ".SH COMMANDS\n";
  for (const CommandAt& at : commands) {
    // The root is skipped, as its options and description have sections of their own.
    if (at.parent != nullptr) out += command_section(at, root);
  }
  // A separate pass, because a .SH heading written among the command sections would end COMMANDS
  // early.
  for (const CommandAt& at : commands) {
    for (const ReferenceSection& reference : at.spec->reference) {
      std::string title(reference.title);
      // The cast to unsigned char matters: toupper is undefined for a negative char.
      for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += fmt::format(".SH \"{}\"\n", roff(title));
      for (const auto& [term, text] : reference.terms) out += tagged(term, text);
    }
  }
  out += exit_status_section(commands);
  out += ".SH EXAMPLES\nA tour of velk live, each command run after the one before:\n.PP\n.RS 4\n.nf\n";
  // Escaped line by line under .nf, so each step keeps its own line.
  for (const std::string& line : tour_lines()) out += roff(line) + "\n";
  out += ".fi\n.RE\n";
  out += fmt::format(".SH SEE ALSO\nRun\n.B {} help <command>\nfor the help of one command.\n", root.name);
  return out;
}

}  // namespace velk
