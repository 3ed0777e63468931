#pragma once

#include <string>
#include <vector>

namespace velk {

// Rows of text cells laid out in columns padded to their widest cell, two
// spaces apart, one line per row (no trailing spaces).
std::string render_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace velk
