#pragma once

// Steps the unit tests of the registry share.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "registry.h"
#include "temp_file.h"

namespace velk::registry_test {

// The time the tests that record agents take for now.
inline const TimePoint kRecordTime = std::chrono::sys_days(std::chrono::year(2026) / 6 / 1);

inline const std::string kOneAgent =
    R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";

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
