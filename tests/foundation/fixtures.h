#pragma once

#include <string_view>

namespace foundation {

// The agent registry that lists one agent, doyle, last active
// 2026-05-10T14:00:00Z: the same on every date, 93 bytes. velk's unit and
// process tests and the suite's checks all start from this one; bench/suite,
// a script that cannot include it, writes a copy that
// golden/support/fixtures_test.cpp holds to this.
inline constexpr std::string_view kOneAgentRegistry =
    R"({"version":2,"ids":[{"id":"doyle","last_active":"2026-05-10T14:00:00Z"}],"last_used":"doyle"})";

}  // namespace foundation
