/*
 * Walks the command table to list the commands that documentation and help may show, leaving out
 * hidden ones. The results point into the table, so it must outlive them.
 */
#include "documented_commands.h"

namespace velk {

namespace {
void collect(const CommandSpec& spec, const CommandSpec* parent, const std::string& words, std::vector<CommandAt>& out) {
  out.push_back({words, &spec, parent});
  for (const CommandSpec& sub : spec.subcommands) {
    // Skipping a hidden command skips everything below it too, even subcommands not marked hidden
    // themselves.
    if (!sub.hidden) collect(sub, &spec, words + " " + std::string(sub.name), out);
  }
}
}  // namespace

std::vector<CommandAt> visible_commands(const CommandSpec& root) {
  std::vector<CommandAt> out;
  collect(root, nullptr, std::string(root.name), out);
  return out;
}

std::vector<std::string> help_topics(const CommandSpec& parent) {
  std::vector<std::string> topics = visible_subcommand_names(parent);
  for (const CommandSpec& sub : parent.subcommands) {
    if (sub.hidden || sub.name == kHelpCommandName) continue;
    for (const CommandSpec& below : sub.subcommands) {
      // Goes one level down only, and adds the bare name: "fork", not "live fork".
      if (!below.hidden && below.name != kHelpCommandName) topics.emplace_back(below.name);
    }
  }
  return topics;
}

}  // namespace velk
