#pragma once

// Steps the unit tests of the registry share.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/fixtures.h"
#include "registry.h"
#include "temp_file.h"

namespace velk::registry_test {

// The time the tests that record agents take for now.
inline const TimePoint kRecordTime = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);

// The registry that lists doyle alone.
inline const std::string kOneAgent{foundation::kOneAgentRegistry};

// Writes a registry as a test's starting point.
inline void put(const std::filesystem::path& file, const std::string& text) {
  ASSERT_EQ(write_file_atomic(file, text), "");
}

inline std::vector<std::string> ids_of(const Registry& registry) {
  std::vector<std::string> ids;
  for (const auto& entry : registry.entries) ids.emplace_back(entry.id);
  return ids;
}

}  // namespace velk::registry_test
