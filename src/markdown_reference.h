#pragma once

#include <string>

#include "command_table.h"

namespace velk {

// The reference part of docs/velk.md in Markdown, made from `root` as the
// man page and the help pages are: velk's own options, then each command
// that runs with its synopsis, what it does, its arguments, options, exit
// statuses and refusals, then the reference sections (files, environment,
// agent states). Headings start at level `level` ("###" for 3).
std::string markdown_reference(const CommandSpec& root, int level = 3);

// Text as Markdown shows it literally: `*`, `\`, `` ` ``, `|` escaped, `<`
// and `>` as entities (so "<id>" is not taken for an HTML tag).
std::string markdown_text(std::string_view text);

}  // namespace velk
