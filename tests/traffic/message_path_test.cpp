/*
 * Feeds raw MIDI bytes to ports of a simulated port engine and checks what is sent on, counted and
 * logged. A received message is counted first, then may be dropped by the flood guard or removed
 * by a filter; what is left goes out on the port's own handle and to its joined targets. sendWords
 * goes the opposite way, from packet words to bytes, and leaves the receive counter alone. drain
 * empties the shared log, which is why case loops that check entries drain once per case.
 */
#include "traffic/message_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "traffic/traffic_fixture.h"

namespace korvel {
namespace {

const Bytes kNoteOn{0x90, 0x3C, 0x64};

using MessagePath = TrafficTest;

TEST_F(MessagePath, LostReportMarksOnlyALivePortAndCountsNothing) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "not live");
    engine.reopenPending = false;
    auto port = makePort(live ? 1 : 2, live);
    // Two shapes of empty report: null data through the callback, then a valid pointer with length
    // 0 straight into onPortData. Neither may open a rate window or count as a message.
    receiveCallback(port->handle, nullptr, 0, port->link.get());
    onPortData(engine, *port, kNoteOn.data(), 0);
    EXPECT_EQ(port->lost.load(), live);
    EXPECT_EQ(engine.reopenPending.load(), live);
    EXPECT_EQ(port->msgs.load(), 0u);
    EXPECT_EQ(port->windowStart.load(), 0u);
    EXPECT_EQ(portEngine.sendCount(), 0u);
  }
}

TEST_F(MessagePath, CallbackForAPortThatIsGoneDoesNothing) {
  auto port = makePort(1);
  // The port's own link is out of reach once the port is released, so a separate one is built.
  // With the table's and the test's references gone, the callback has to cope with a link that
  // leads nowhere.
  PortLink link{&engine, port};
  engine.removePort(1);
  port.reset();
  receiveCallback(nullptr, kNoteOn.data(), 3, &link);
  EXPECT_EQ(portEngine.sendCount(), 0u);
  EXPECT_TRUE(drain().empty());
}

TEST_F(MessagePath, PassedMessageIsDeliveredTimedAndLogged) {
  auto port = makePort(7);
  // Latency is what the clock moves during the send, so one send of 7 ms gives count 1, sum 7 and
  // maximum 7.
  portEngine.letSendsTake(time.clock, 7);
  receiveCallback(port->handle, kNoteOn.data(), 3, port->link.get());

  EXPECT_EQ(portEngine.sentTo(port->handle), std::vector<Bytes>{kNoteOn});
  EXPECT_EQ(port->msgs.load(), 1u);
  EXPECT_EQ(port->bytes.load(), 3u);
  EXPECT_EQ(port->latCount.load(), 1u);
  EXPECT_DOUBLE_EQ(port->latSum.load(), 7.0);
  EXPECT_DOUBLE_EQ(port->latMax.load(), 7.0);
  const auto log = drain();
  ASSERT_EQ(log.size(), 1u);
  // Universal MIDI Packet form: message type 2, group 0, then the bytes 90 3C 64.
  EXPECT_EQ(log[0].words[0], 0x20903C64u);
  EXPECT_EQ(log[0].count, 1);
  EXPECT_EQ(log[0].kind, static_cast<std::uint8_t>(MonitorKind::Passed));
  EXPECT_EQ(log[0].id, 7);
}

TEST_F(MessagePath, LongSystemExclusiveIsLoggedPacketByPacket) {
  auto port = makePort(4);
  const Bytes sysex{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7};
  feed(*port, sysex);
  EXPECT_EQ(portEngine.sentTo(port->handle), std::vector<Bytes>{sysex});
  const auto log = drain();
  ASSERT_EQ(log.size(), 2u);
  // The eight data bytes split 6 + 2, without F0 and F7: in 0x3016 the 1 marks a start packet with
  // 6 bytes, in 0x3032 the 3 marks an end packet with 2. The send itself still gets the ten bytes
  // in one piece.
  EXPECT_EQ(log[0].words[0], 0x30160102u);
  EXPECT_EQ(log[1].words[0], 0x30320708u);
  for (const auto& e : log) {
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(e.id, 4);
    EXPECT_EQ(e.kind, static_cast<std::uint8_t>(MonitorKind::Passed));
  }
}

// Kind Passed records the path's decision, not the outcome of the send, so a refusal by the port
// engine leaves both the log entry and the latency count in place.
TEST_F(MessagePath, FailedSendStillCountsAsPassed) {
  auto port = makePort(1);
  portEngine.acceptSends(false);
  feed(*port, kNoteOn);
  EXPECT_EQ(port->latCount.load(), 1u);
  const auto log = drain();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, static_cast<std::uint8_t>(MonitorKind::Passed));
}

TEST_F(MessagePath, FirstMessageRollsAWindowWithNoRate) {
  auto port = makePort(1);
  port->rate = 10.0;
  port->peak = 3.0;
  feed(*port, kNoteOn);
  // With no earlier window there is no rate to measure: the old 10.0 is halved, as if averaged
  // with 0, and the peak stays. The message that rolls the window is the first one counted in the
  // new window.
  EXPECT_DOUBLE_EQ(port->rate.load(), 5.0);
  EXPECT_DOUBLE_EQ(port->peak.load(), 3.0);
  EXPECT_FALSE(port->flooded.load());
  EXPECT_EQ(port->windowStart.load(), time.clock.tickMs());
  EXPECT_EQ(port->windowCount.load(), 1u);
}

TEST_F(MessagePath, GuardTripsOnlyAboveMaxRateAndDropsTheRollingMessage) {
  struct Case {
    int inWindow;
    bool guard;
    bool flooded;
  };
  // Over a 100 ms window 500 messages make 5000 per second, which equals the limit and passes; 501
  // make 5010 and trip the guard. With the guard off the rate is still measured: 5000 messages
  // give a peak of 50000.
  const Case cases[] = {{500, true, false}, {501, true, true}, {5000, false, false}};
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.inWindow << " messages, guard " << c.guard);
    engine.putSettings({c.guard, 5000, true});
    auto port = makePort(++id);
    feed(*port, kNoteOn, c.inWindow);  // the first one opens the window
    const std::uint64_t tripAt = time.clock.tickMs() + 100;
    time.clock.advanceMs(100);
    const auto sentBefore = portEngine.sentTo(port->handle).size();
    feed(*port, kNoteOn);

    EXPECT_EQ(port->flooded.load(), c.flooded);
    EXPECT_DOUBLE_EQ(port->peak.load(), c.inWindow * 10.0);
    EXPECT_EQ(port->msgs.load(), static_cast<std::uint64_t>(c.inWindow + 1));
    EXPECT_EQ(port->dropped.load(), c.flooded ? 1u : 0u);
    EXPECT_EQ(portEngine.sentTo(port->handle).size(), sentBefore + (c.flooded ? 0 : 1));
    if (c.flooded) {
      EXPECT_EQ(port->floodedAt.load(), tripAt);
    }
  }
}

// Counting and tempo do not depend on the flood state: three clock bytes and one three-byte note
// give 4 messages and 6 bytes, though nothing is sent, forwarded or logged.
TEST_F(MessagePath, FloodedPortCountsAndDropsEverythingButKeepsTempo) {
  auto port = makePort(1);
  auto joined = makePort(2);
  setJoins(*port, {joined});
  port->flooded = true;
  const Bytes clock{0xF8};
  for (int i = 0; i < 3; ++i) {
    feed(*port, clock);
    time.clock.advanceUs(20833);
  }
  feed(*port, kNoteOn);

  EXPECT_EQ(port->msgs.load(), 4u);
  EXPECT_EQ(port->bytes.load(), 6u);
  EXPECT_EQ(port->dropped.load(), 4u);
  EXPECT_EQ(port->notes.load(), 1u);
  EXPECT_GT(port->bpm.load(), 0.0);
  EXPECT_EQ(portEngine.sendCount(), 0u);
  EXPECT_TRUE(drain().empty());
}

// MIDI clock runs at 24 ticks per quarter note, so bpm = 60,000,000 / (24 * interval in µs): 20833
// gives about 120 and 10000 gives 250. The first tick has no predecessor and so leaves the tempo
// at 0.
TEST_F(MessagePath, TempoFollowsClockTicks) {
  auto port = makePort(1);
  const Bytes clock{0xF8};
  auto tick = [&](std::uint64_t afterUs) {
    time.clock.advanceUs(afterUs);
    feed(*port, clock);
  };

  tick(0);
  EXPECT_EQ(port->bpm.load(), 0.0);
  tick(20833);
  EXPECT_NEAR(port->bpm.load(), 120.0, 0.01);
  tick(20833);
  EXPECT_NEAR(port->bpm.load(), 120.0, 0.01);

  // Too close to the previous tick, up to 500 µs: only the time stamps move on.
  const double interval = port->clockIntervalUs;
  for (const std::uint64_t us : {400, 500}) {
    tick(us);
    EXPECT_EQ(port->clockIntervalUs, interval) << us;
    EXPECT_EQ(port->lastClockUs, engine.nowMicros());
    EXPECT_EQ(port->lastClockAt.load(), time.clock.tickMs());
  }

  // A long gap forgets the average and keeps the tempo shown...
  tick(250000);
  EXPECT_EQ(port->clockIntervalUs, 0.0);
  EXPECT_NEAR(port->bpm.load(), 120.0, 0.01);
  // ...so the next regular interval sets it outright.
  tick(10000);
  EXPECT_EQ(port->clockIntervalUs, 10000.0);
  EXPECT_DOUBLE_EQ(port->bpm.load(), 250.0);
}

TEST_F(MessagePath, FiltersRemoveWhatTheySayAndNothingElse) {
  Filters clock;
  clock.clock = true;
  Filters sense;
  sense.sense = true;
  Filters sysex;
  sysex.sysex = true;
  Filters noChannels;
  noChannels.channels = 0;
  Filters channelOne;
  channelOne.channels = 0x0001;
  struct Case {
    const char* label;
    Filters filters;
    Bytes message;
    bool removed;
  };
  // The cases pair what a filter takes with its neighbours: F9 and FE lie outside the clock set, a
  // lone F7 is not sysex to the filter, and system messages have no channel for the mask to test.
  // In the mask bit 0 is channel 1, so 0x0001 passes 0x90 and removes 0x91.
  const Case cases[] = {
      {"clock F8", clock, {0xF8}, true},
      {"start FA", clock, {0xFA}, true},
      {"continue FB", clock, {0xFB}, true},
      {"stop FC", clock, {0xFC}, true},
      {"clock leaves F9", clock, {0xF9}, false},
      {"clock leaves FE", clock, {0xFE}, false},
      {"clock leaves notes", clock, kNoteOn, false},
      {"sense FE", sense, {0xFE}, true},
      {"sense leaves F8", sense, {0xF8}, false},
      {"sysex F0..F7", sysex, {0xF0, 0x01, 0xF7}, true},
      {"sysex leaves a lone F7", sysex, {0xF7}, false},
      {"no channels: note on channel 1", noChannels, kNoteOn, true},
      {"no channels: pitch bend on 16", noChannels, {0xEF, 0x00, 0x40}, true},
      {"no channels leaves system messages", noChannels, {0xF8}, false},
      {"channel 1 only passes channel 1", channelOne, {0x90, 0x3C, 0x64}, false},
      {"channel 1 only removes channel 2", channelOne, {0x91, 0x3C, 0x64}, true},
      {"defaults pass sysex", Filters{}, {0xF0, 0x01, 0xF7}, false},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto port = makePort(++id);
    setFilters(*port, c.filters);
    feed(*port, c.message);

    EXPECT_EQ(port->blocked.load(), c.removed ? 1u : 0u);
    EXPECT_EQ(portEngine.sentTo(port->handle).size(), c.removed ? 0u : 1u);
    EXPECT_EQ(port->latCount.load(), c.removed ? 0u : 1u);
    const auto log = drain();
    ASSERT_FALSE(log.empty());
    // A removed message is still logged, as Blocked, but has no send and so no latency sample.
    EXPECT_EQ(log[0].kind, static_cast<std::uint8_t>(c.removed ? MonitorKind::Blocked : MonitorKind::Passed));
    EXPECT_EQ(log[0].id, id);
  }
}

TEST_F(MessagePath, NotesCountOnlyRealNoteOnsButEveryChannelMessageMarksItsChannel) {
  struct Case {
    const char* label;
    Bytes message;
    int channel;  // -1: none marked
    std::uint64_t notes;
  };
  // The low nibble of a channel status is the channel, so 0x9F marks index 15 even with its
  // velocity byte missing. A note counts just when a note-on has its three bytes and a velocity
  // above 0.
  const Case cases[] = {
      {"note on", {0x93, 0x3C, 0x64}, 3, 1},  {"velocity 0", {0x93, 0x3C, 0x00}, 3, 0},
      {"two bytes", {0x9F, 0x3C}, 15, 0},     {"note off", {0x80, 0x3C, 0x40}, 0, 0},
      {"program change", {0xC5, 0x01}, 5, 0}, {"clock", {0xF8}, -1, 0},
  };
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto port = makePort(++id);
    time.clock.advanceMs(1);
    feed(*port, c.message);
    EXPECT_EQ(port->notes.load(), c.notes);
    for (int ch = 0; ch < 16; ++ch) {
      EXPECT_EQ(port->chSeen[ch].load(), ch == c.channel ? time.clock.tickMs() : 0u) << "channel " << ch;
    }
  }
}

TEST_F(MessagePath, JoinsForwardToLiveUnfloodedTargetsOnly) {
  auto source = makePort(1);
  auto live = makePort(2);
  auto closed = makePort(3, false);
  auto flooded = makePort(4);
  flooded->flooded = true;
  auto removed = makePort(5);
  auto second = makePort(6);
  // The live port 6 stands last, so skipping the closed, flooded and removed targets before it
  // must not end the loop.
  setJoins(*source, {live, closed, flooded, removed, second});
  setJoins(*live, {makePort(8)});  // not followed from the source
  {
    std::lock_guard lock(engine.tableLock);
    std::erase(engine.ports, removed);
  }
  removed.reset();

  feed(*source, kNoteOn);

  EXPECT_EQ(portEngine.sentTo(source->handle), std::vector<Bytes>{kNoteOn});
  EXPECT_EQ(portEngine.sentTo(live->handle), std::vector<Bytes>{kNoteOn});
  EXPECT_EQ(portEngine.sentTo(second->handle), std::vector<Bytes>{kNoteOn});
  EXPECT_EQ(portEngine.sentTo(flooded->handle).size(), 0u);
  EXPECT_EQ(portEngine.sentTo(u"Port 5").size(), 0u);
  EXPECT_EQ(portEngine.sentTo(u"Port 8").size(), 0u);
  EXPECT_EQ(portEngine.sendCount(), 3u);
  // Forwarding is a bare send: the target's message and latency counts stay at 0 and its own joins
  // are not followed, which also keeps two ports joined to each other from looping. The one log
  // entry carries the source's id.
  EXPECT_EQ(live->msgs.load(), 0u);
  EXPECT_EQ(live->latCount.load(), 0u);
  const auto log = drain();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, 1);
}

TEST_F(MessagePath, RemovedMessageIsNotForwarded) {
  auto source = makePort(1);
  auto target = makePort(2);
  setJoins(*source, {target});
  Filters f;
  f.clock = true;
  setFilters(*source, f);
  feed(*source, {0xF8});
  EXPECT_EQ(portEngine.sendCount(), 0u);
}

// The path reads a port's filters and whether it has joins without the
// port's lock; every way the engine changes them must reach the next message.
TEST_F(MessagePath, FilterAndJoinChangesThroughTheEngineApplyToTheNextMessage) {
  auto source = makePort(1);
  auto target = makePort(2);
  Filters noChannels;
  noChannels.channels = 0;
  engine.setFilters(1, noChannels);
  feed(*source, kNoteOn);
  EXPECT_EQ(source->blocked.load(), 1u);

  engine.setFilters(1, Filters{});
  engine.setJoin(1, 2, true);
  feed(*source, kNoteOn);
  EXPECT_EQ(source->blocked.load(), 1u);
  EXPECT_EQ(portEngine.sentTo(target->handle), std::vector<Bytes>{kNoteOn});

  engine.setJoin(1, 2, false);
  feed(*source, kNoteOn);
  // Two of the three messages went out, as the first was blocked; the target got just the one sent
  // while the join existed. The log holds one entry per received message, blocked or forwarded
  // alike.
  EXPECT_EQ(portEngine.sentTo(source->handle).size(), 2u);
  EXPECT_EQ(portEngine.sentTo(target->handle).size(), 1u);
  const auto log = drain();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& e : log) EXPECT_EQ(e.id, 1);
}

struct SendCase {
  const char* label;
  std::vector<std::uint32_t> words;
  Bytes sent;  // empty: refused
};

TEST_F(MessagePath, SendWordsBuildsOneMessageOrRefuses) {
  // In 0x25C00500 the type is 2, the group 5 and the status C0; a program change has one data
  // byte, so the last 00 is left out. In 0x2090FCE4, FC & 7F = 7C and E4 & 7F = 64. For type 3 the
  // second byte holds form and count: 03 is a whole message of 3 bytes, while 16 is a start
  // packet, refused as it is not a whole message.
  const SendCase cases[] = {
      {"note on", {0x20903C64}, {0x90, 0x3C, 0x64}},
      {"group nibble ignored", {0x25C00500}, {0xC0, 0x05}},
      {"data bytes cut to 7 bits", {0x2090FCE4}, {0x90, 0x7C, 0x64}},
      {"system real time", {0x10F80000}, {0xF8}},
      {"song position", {0x10F21020}, {0xF2, 0x10, 0x20}},
      {"one-packet sysex", {0x30030102, 0x03000000}, {0xF0, 0x01, 0x02, 0x03, 0xF7}},
      {"empty sysex", {0x30000000, 0x00000000}, {0xF0, 0xF7}},
      {"sysex count above 6 is cut", {0x300F0102, 0x03040506}, {0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7}},
      {"no words", {}, {}},
      {"five words", {0x20903C64, 0, 0, 0, 0}, {}},
      {"sysex start packet", {0x30160102, 0x03040506}, {}},
      {"sysex in one word", {0x30030102}, {}},
      {"type 4", {0x40903C64, 0}, {}},
      {"type 0", {0x00903C64}, {}},
      {"status below 0x80", {0x207F3C64}, {}},
      {"lone F0", {0x10F00000}, {}},
  };
  auto port = makePort(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = portEngine.sendCount();
    const bool ok = sendWords(engine, 3, c.words.data(), static_cast<int>(c.words.size()));
    const auto log = drain();
    EXPECT_EQ(ok, !c.sent.empty());
    if (c.sent.empty()) {
      EXPECT_EQ(portEngine.sendCount(), before);
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(portEngine.sendCount(), before + 1);
    EXPECT_EQ(portEngine.sentTo(port->handle).back(), c.sent);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, static_cast<std::uint8_t>(MonitorKind::Sent));
    EXPECT_EQ(log[0].id, 3);
    ASSERT_EQ(log[0].count, c.words.size());
    // The log keeps the words as passed in, with group, uncut data bits and oversize count, and
    // zeros after them.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(log[0].words[i], i < c.words.size() ? c.words[i] : 0u);
  }
  EXPECT_EQ(port->msgs.load(), 0u);
}

TEST_F(MessagePath, SendWordsNeedsAnOpenPortThatAccepts) {
  const std::uint32_t word = 0x20903C64;
  makePort(1, false);
  auto open = makePort(2);
  EXPECT_FALSE(sendWords(engine, 1, &word, 1));
  EXPECT_FALSE(sendWords(engine, 99, &word, 1));
  portEngine.acceptSends(false);
  // Unlike on the receive path, a refused send here leaves no log entry; the caller gets false,
  // just as for a closed or unknown port.
  EXPECT_FALSE(sendWords(engine, 2, &word, 1));
  EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace korvel
