#include <gtest/gtest.h>

#include "engine/engine_fixture.h"

namespace korvel {
namespace {

using EngineRecord = EngineTest;

TEST_F(EngineRecord, StoredSettingsKeepTheRateWithinItsBounds) {
  struct Case {
    std::int32_t given, stored;
  };
  const Case cases[] = {{50, 200},        {199, 200},       {200, 200}, {100000, 100000},
                        {100001, 100000}, {250000, 100000}, {-5, 200}};
  bool flip = false;
  for (const auto& c : cases) {
    flip = !flip;
    engine->putSettings({flip, c.given, !flip});
    const auto stored = engine->getSettings();
    EXPECT_EQ(stored, (EngineSettings{flip, c.stored, !flip})) << c.given;
    EXPECT_EQ(engine->liveMaxRate.load(), c.stored) << c.given;
    EXPECT_EQ(engine->liveGuardEnabled.load(), flip);
    EXPECT_EQ(engine->liveAutoReopen.load(), !flip);
  }
}

// A busy call inside another: while the inner one runs the page sees it;
// afterwards the outer one shows again, its time counted from the end of
// the inner call.
TEST_F(EngineRecord, ANestedBusyCallHandsBackToTheOuterOne) {
  {
    BusyScope outer(*engine, u"outer");
    time.clock.advanceMs(3000);
    {
      BusyScope inner(*engine, u"inner");
      time.clock.advanceMs(4000);
      const auto during = engine->health();
      EXPECT_EQ(during.busyWith, u"inner");
      EXPECT_EQ(during.busyMs, 4000u);
    }
    time.clock.advanceMs(10);
    const auto after = engine->health();
    EXPECT_EQ(after.busyWith, u"outer");
    EXPECT_EQ(after.busyMs, 10u);
    EXPECT_TRUE(after.answering);
  }
  const auto idle = engine->health();
  EXPECT_EQ(idle.busyMs, 0u);
  EXPECT_EQ(idle.busyWith, u"");
  EXPECT_EQ(engine->busySince, 0u);
}

}  // namespace
}  // namespace korvel
