#include "pulse.h"

#include <gtest/gtest.h>


namespace velk {
namespace {

TEST(PulsePeriod, AcceptsWholeSecondsInRange) {
  for (const long seconds : {kMinPulseSeconds, 3600L, kMaxPulseSeconds}) {
    const PulsePeriod period = parse_pulse_period(std::to_string(seconds));
    EXPECT_EQ(period.seconds, seconds);
    EXPECT_EQ(period.error, "");
  }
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
    const PulsePeriod period = parse_pulse_period(c.text);
    EXPECT_EQ(period.seconds, std::nullopt) << "accepted '" << c.text << "'";
    EXPECT_NE(period.error.find(c.message_part), std::string::npos) << c.text << ": " << period.error;
  }
}

}  // namespace
}  // namespace velk
