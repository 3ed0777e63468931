#include "pulse.h"

#include <gtest/gtest.h>

#include "command_context.h"

namespace velk {
namespace {

TEST(PulsePeriod, AcceptsWholeSecondsInRange) {
  EXPECT_EQ(parse_pulse_period("60"), 60);
  EXPECT_EQ(parse_pulse_period("86400"), 86400);
}

TEST(PulsePeriod, RefusesWithAMessageNamingTheProblem) {
  const struct {
    const char* text;
    const char* message_part;
  } cases[] = {{"10", "Minimum pulse period is 60 seconds"},
               {"59", "Minimum pulse period is 60 seconds"},
               {"0", "Minimum pulse period is 60 seconds"},
               {"86401", "the maximum is 86400 seconds"},
               {"99999999999999999999999", "the maximum is 86400 seconds"},
               {"", "give a whole number of seconds"},
               {"-60", "give a whole number of seconds"},
               {"+60", "give a whole number of seconds"},
               {"60.5", "give a whole number of seconds"},
               {"1e3", "give a whole number of seconds"},
               {" 60", "give a whole number of seconds"},
               {"sixty", "give a whole number of seconds"}};
  for (const auto& c : cases) {
    try {
      parse_pulse_period(c.text);
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << c.text << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace velk
