#include "platform/env.h"

#include <gtest/gtest.h>

#include "sim/sim_environment.h"

namespace korvel::platform {
namespace {

TEST(Environment, FollowsTheFixedBufferRule) {
  sim::ScopedEnvironment env({{u"KORVEL_ENGINE", u"wms"},
                              {u"KORVEL_EMPTY", u""},
                              {u"KORVEL_LONG", u"12345678"},
                              {u"KORVEL_SEVEN", u"1234567"}});
  EXPECT_EQ(envFitting(u"KORVEL_ENGINE", 8), u"wms");
  EXPECT_EQ(envFitting(u"KORVEL_SEVEN", 8), u"1234567");
  EXPECT_EQ(envFitting(u"KORVEL_LONG", 8), std::nullopt);  // needs 9 units with its terminator
  EXPECT_EQ(envFitting(u"KORVEL_EMPTY", 8), u"");
  EXPECT_EQ(envNonEmpty(u"KORVEL_EMPTY", 8), std::nullopt);
  EXPECT_EQ(envFitting(u"KORVEL_MISSING", 8), std::nullopt);
  EXPECT_TRUE(envExists(u"KORVEL_EMPTY"));
  EXPECT_FALSE(envExists(u"KORVEL_MISSING"));
}

TEST(Environment, RealOneTellsSetButEmptyFromNotSet) {
  auto& real = realFacility<Environment>();
  EXPECT_FALSE(real.get(u"KORVEL_SURELY_NOT_SET_ANYWHERE").has_value());
  EXPECT_TRUE(real.get(u"PATH").has_value());
}

}  // namespace
}  // namespace korvel::platform
