/*
 * Checks what collectPortStats reports and what it changes: a call is a visit that also decays
 * quiet rates and can lift a flood. Tests set a port's counters and time stamps directly or feed
 * it messages, move the clock, then visit. As a visit leaves traces on the port, the number of
 * calls and the time between them are part of what is tested.
 */
#include "traffic/port_stats.h"

#include <gtest/gtest.h>

#include <cmath>

#include "traffic/traffic_fixture.h"

namespace korvel {
namespace {

using PortStatistics = TrafficTest;

// A call here is a full visit to the whole table, so calling it twice can decay a quiet port
// twice. An unknown id fails the test and gives a default record.
PortStats statsOf(Engine& engine, std::int32_t id) {
  for (auto& s : collectPortStats(engine)) {
    if (s.config.id == id) return s;
  }
  ADD_FAILURE() << "no port " << id;
  return {};
}

TEST_F(PortStatistics, QuietPortDecaysByElapsedTimeNotByVisits) {
  auto port = makePort(1);
  port->lastMessageAt = time.clock.tickMs() - 1000;
  port->rate = 1000.0;

  struct Step {
    std::uint64_t afterMs;
    double factor;
  };
  // Decay is 0.6 per 33 ms: 330 ms make ten steps, 10000 ms would make 303 but stop at 30, and the
  // first visit counts as one step. The rate goes back to 1000 before a visit, so the factors do
  // not pile up.
  const Step steps[] = {{0, 0.6}, {330, std::pow(0.6, 10)}, {10000, std::pow(0.6, 30)}};
  double expected = 1000.0;
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.afterMs << " ms after the previous visit");
    time.clock.advanceMs(step.afterMs);
    port->rate = 1000.0;
    expected = 1000.0 * step.factor;
    collectPortStats(engine);
    EXPECT_NEAR(port->rate.load(), expected, expected * 1e-9);
  }
}

TEST_F(PortStatistics, BusyPortIsNotDecayed) {
  auto port = makePort(1);
  // This first visit gives the next one an earlier visit to measure from; the 150 ms between them
  // would decay the rate if the recent message did not prevent it.
  collectPortStats(engine);
  port->rate = 800.0;
  port->lastMessageAt = time.clock.tickMs();
  time.clock.advanceMs(150);
  EXPECT_DOUBLE_EQ(statsOf(engine, 1).rate, 800.0);
  EXPECT_DOUBLE_EQ(port->rate.load(), 800.0);
}

TEST_F(PortStatistics, TinyRateShowsAsZeroAndKeepsDecaying) {
  auto port = makePort(1);
  port->rate = 0.049;
  EXPECT_EQ(statsOf(engine, 1).rate, 0.0);
  EXPECT_NEAR(port->rate.load(), 0.049 * 0.6, 1e-12);
}

TEST_F(PortStatistics, UnusedPortShowsNothingSeen) {
  makePort(1);
  const PortStats s = statsOf(engine, 1);
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(s.chAge[ch], 999999) << ch;
  EXPECT_EQ(s.latAvg, 0.0);
  EXPECT_EQ(s.bpm, 0.0);
  EXPECT_TRUE(s.live);
  EXPECT_EQ(s.config.name, u"Port 1");
}

TEST_F(PortStatistics, ChannelAgeAndLatencyComeFromTheCounters) {
  auto port = makePort(1);
  const std::uint64_t now = time.clock.tickMs();
  port->chSeen[0] = now - 2500;
  port->chSeen[9] = now - 20 * 60 * 1000;
  port->chSeen[15] = now;
  port->latSum = 30.0;
  port->latCount = 4;
  port->latMax = 12.0;
  const PortStats s = statsOf(engine, 1);
  EXPECT_EQ(s.chAge[0], 2500);
  // 20 minutes are 1,200,000 ms, cut to the 999999 that also stands for a channel not seen.
  EXPECT_EQ(s.chAge[9], 999999);
  EXPECT_EQ(s.chAge[15], 0);
  EXPECT_DOUBLE_EQ(s.latAvg, 7.5);
  EXPECT_DOUBLE_EQ(s.latMax, 12.0);
}

TEST_F(PortStatistics, FloodClearsAfterAQuietSecondWhenAutoReopenIsOn) {
  struct Case {
    bool autoReopen;
    std::uint64_t quietMs;     // since the last message
    std::uint64_t floodAgeMs;  // since the trip
    bool cleared;
  };
  // Both times must exceed 1000 ms, not just reach it, and clearing starts a fresh window at the
  // present time with count 0.
  const Case cases[] = {
      {true, 1001, 1001, true},
      {true, 1000, 5000, false},  // quiet for exactly a second is not enough
      {true, 5000, 1000, false},
      {false, 60000, 60000, false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "autoReopen " << c.autoReopen << ", quiet " << c.quietMs << ", flood age "
                                      << c.floodAgeMs);
    engine.putSettings({true, 5000, c.autoReopen});
    auto port = makePort(++id);
    const std::uint64_t now = time.clock.tickMs();
    port->flooded = true;
    port->lastMessageAt = now - c.quietMs;
    port->floodedAt = now - c.floodAgeMs;
    port->windowStart = now - c.quietMs;
    port->windowCount = 77;
    EXPECT_EQ(statsOf(engine, id).flooded, !c.cleared);
    EXPECT_EQ(port->flooded.load(), !c.cleared);
    EXPECT_EQ(port->windowStart.load(), c.cleared ? now : now - c.quietMs);
    EXPECT_EQ(port->windowCount.load(), c.cleared ? 0u : 77u);
  }
}

TEST_F(PortStatistics, SourceThatKeepsSendingStaysFlooded) {
  engine.putSettings({true, 200, true});
  auto port = makePort(1);
  const Bytes clock{0xF8};
  // 300 messages in 100 ms are 3000 per second, above the limit of 200. Dropped messages still
  // renew the last-message time, so gaps of 50 ms keep the flood up for 5 s, long after the trip
  // itself is a second old.
  feed(*port, clock, 300);
  time.clock.advanceMs(100);
  feed(*port, clock);
  ASSERT_TRUE(port->flooded.load());
  for (int i = 0; i < 100; ++i) {
    time.clock.advanceMs(50);
    feed(*port, clock);
    collectPortStats(engine);
  }
  EXPECT_TRUE(port->flooded.load());
  time.clock.advanceMs(1001);
  collectPortStats(engine);
  EXPECT_FALSE(port->flooded.load());
}

TEST_F(PortStatistics, MessageStampedDuringTheVisitIsNotAncient) {
  // A delivery thread can stamp a message a millisecond after the visit
  // read the clock; that must not look like a flood that went quiet.
  auto port = makePort(1);
  const std::uint64_t now = time.clock.tickMs();
  port->flooded = true;
  port->floodedAt = now - 5000;
  // Unsigned now - (now + 1) wraps to 2^64 - 1, which would read as a huge quiet time; a stamp
  // ahead of the clock must count as age 0.
  port->lastMessageAt = now + 1;
  port->lastClockAt = now + 1;
  port->bpm = 120.0;
  port->rate = 900.0;
  port->chSeen[2] = now + 1;
  const PortStats s = statsOf(engine, 1);
  EXPECT_TRUE(s.flooded);
  EXPECT_EQ(s.bpm, 120.0);
  EXPECT_EQ(s.rate, 900.0);
  EXPECT_EQ(s.chAge[2], 0);
}

TEST_F(PortStatistics, TempoExpiresAfterOneAndAHalfSecondsWithoutClock) {
  auto port = makePort(1);
  port->bpm = 120.0;
  port->lastClockAt = time.clock.tickMs();
  time.clock.advanceMs(1500);
  EXPECT_EQ(statsOf(engine, 1).bpm, 120.0);
  time.clock.advanceMs(1);
  EXPECT_EQ(statsOf(engine, 1).bpm, 0.0);
}

}  // namespace
}  // namespace korvel
