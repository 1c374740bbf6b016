/*
 * Runs whole sessions against each other on a simulated network and a hand-moved clock, so that
 * each test takes the same course every time. A test makes peers, queues messages in a session's
 * outbox and calls run, which moves the clock and pumps the sessions; what arrives lands in the
 * peer's received list. Datagrams can also be injected as if from another address, dropped by a
 * loss rule, or read back from the network's record. The tests cover connecting, refusing, backing
 * off, repair, segments and the limits on traffic and participants.
 */
#include "network/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/notices.h"
#include "sim/sim_network.h"

namespace korvel::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Ipv4Endpoint;
using sim::Datagram;

constexpr std::uint32_t kA = 0x0A000001;  // 10.0.0.1
constexpr std::uint32_t kB = 0x0A000002;
constexpr std::uint32_t kC = 0x0A000003;
constexpr std::uint16_t kPort = 5004;
// Times are in microseconds, so this is one millisecond.
constexpr std::uint64_t kMs = 1000;

struct Received {
  std::uint32_t participant;
  Bytes bytes;
};

// A session together with what it delivers. The Peer's own address is the context of the deliver
// callback, so a Peer must not move while its session lives.
struct Peer {
  std::vector<Received> received;
  std::unique_ptr<Session> session;

  static void deliver(void* context, std::uint32_t participant, const std::uint8_t* data, std::uint32_t length) {
    static_cast<Peer*>(context)->received.push_back({participant, Bytes(data, data + length)});
  }
  std::vector<Bytes> messages() const {
    std::vector<Bytes> out;
    for (const auto& r : received) out.push_back(r.bytes);
    return out;
  }
  std::vector<ParticipantStatus> participants() { return session->status().participants; }
  // A message with from 0 goes to the connected participant; one with a participant's id is not
  // sent back to that participant. A failing ASSERT leaves this helper but not the test that
  // called it.
  void send(const Bytes& m, std::uint64_t timeUs, std::uint32_t from = 0) {
    ASSERT_TRUE(session->outbox().push(m.data(), static_cast<std::uint32_t>(m.size()), timeUs, from));
  }
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    // The addresses the simulated machine has. Opening a session on any other fails, which the
    // last test uses.
    net.network.addresses = {kA, kB, kC};
    // Notices are kept outside the fixture, so any left by an earlier test are cleared before a
    // test counts its own.
    notices().drain();
  }

  SessionSettings settings(std::uint32_t address, std::u16string name) {
    SessionSettings s;
    s.name = std::move(name);
    s.port = kPort;
    s.bind = {address};
    return s;
  }

  // Each Peer is held by pointer, so the context handed to its session and the reference returned
  // here stay good when the vector grows. The last argument differs from peer to peer.
  Peer& make(SessionSettings s) {
    peers.push_back(std::make_unique<Peer>());
    Peer& p = *peers.back();
    p.session = std::make_unique<Session>(std::move(s), &Peer::deliver, &p, 1 + peers.size());
    EXPECT_TRUE(p.session->open(now));
    return p;
  }

  // Lets time pass in steps (a millisecond unless said), every session
  // pumping at each.
  void run(std::uint64_t us, std::uint64_t step = kMs) {
    for (std::uint64_t t = 0; t < us; t += step) {
      // The clock moves before the sessions pump, and they pump in the order they were made. A
      // datagram from an earlier peer can thus be read by a later one in the same step, while the
      // answer waits for the next.
      now += step;
      for (const auto& p : peers) {
        // A test may have taken the session away to play a peer that left; its place in the list
        // stays.
        if (p->session) p->session->pump(now);
      }
    }
  }

  // Until the counters in the sessions' status have caught up.
  void settle() { run(Session::kStatusIntervalUs); }

  // A connected to B (B allows A).
  std::pair<Peer*, Peer*> connectedPair() {
    SessionSettings sa = settings(kA, u"Here");
    sa.connect = {{kB, kPort}};
    SessionSettings sb = settings(kB, u"There");
    sb.allow = {kA};
    Peer& a = make(sa);
    Peer& b = make(sb);
    // Twenty steps leave time for the invitations on both ports and the clock exchange; settle
    // then brings the status up to date.
    run(20 * kMs);
    settle();
    return {&a, &b};
  }

  std::vector<Datagram> sentTo(Ipv4Endpoint to) {
    std::vector<Datagram> out;
    // Goes through all datagrams recorded since the last clearSent, so tests that count traffic
    // clear the record first. Those dropped by a loss rule are recorded as well.
    for (auto& d : net.network.sent()) {
      if (d.to == to) out.push_back(d);
    }
    return out;
  }

  // Declared before the peers, so it is destroyed after them: a session says goodbye as it closes
  // and still needs the network then.
  sim::ScopedSimNetwork net;
  std::uint64_t now = 5000000;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(SessionTest, AnInvitationOnBothPortsConnectsAndTheClockExchangeMeasuresLatency) {
  auto [a, b] = connectedPair();
  const auto fromA = a->participants();
  const auto fromB = b->participants();
  ASSERT_EQ(fromA.size(), 1u);
  ASSERT_EQ(fromB.size(), 1u);
  EXPECT_EQ(fromA[0].state, ParticipantState::Connected);
  EXPECT_TRUE(fromA[0].outgoing);
  EXPECT_EQ(fromA[0].name, u"There");
  EXPECT_EQ(fromA[0].control, (Ipv4Endpoint{kB, kPort}));
  EXPECT_EQ(fromB[0].state, ParticipantState::Connected);
  EXPECT_FALSE(fromB[0].outgoing);
  EXPECT_EQ(fromB[0].name, u"Here");
  // B pumps after A in the same step and answers at once; A reads the
  // answer a step (1 ms) later.
  EXPECT_DOUBLE_EQ(fromA[0].latencyMs, 0.5);
  // Latency is half the round trip: 1 ms there and back gives 0.5.
  EXPECT_DOUBLE_EQ(fromB[0].latencyMs, 0.5);
  const auto invitations = sentTo({kB, kPort});
  ASSERT_FALSE(invitations.empty());
  EXPECT_EQ(Bytes(invitations[0].bytes.begin(), invitations[0].bytes.begin() + 4), (Bytes{0xFF, 0xFF, 'I', 'N'}));
  EXPECT_FALSE(sentTo({kB, kPort + 1}).empty()) << "the second invitation goes to the data port";
}

TEST_F(SessionTest, MidiPassesBothWaysInOrderAndNeverBackToWhereItCameFrom) {
  auto [a, b] = connectedPair();
  const std::vector<Bytes> toB = {
      {0x90, 0x3C, 0x64}, {0xB0, 0x07, 0x10}, {0xF8}, {0xF0, 0x7E, 0x01, 0xF7}, {0x80, 0x3C, 0x00}};
  for (const Bytes& m : toB) a->send(m, now);
  // Carries a time 300 microseconds after the others and must still come last. Running for 2 ms
  // takes the clock well past it.
  a->send({0xE0, 0x00, 0x40}, now + 300);
  run(2 * kMs);
  std::vector<Bytes> expected = toB;
  expected.push_back({0xE0, 0x00, 0x40});
  EXPECT_EQ(b->messages(), expected);
  // The id under which B lists A. Delivered messages carry it, and below it marks a message as
  // having come from A.
  const std::uint32_t aAtB = b->participants()[0].id;
  for (const auto& r : b->received) EXPECT_EQ(r.participant, aAtB);

  b->send({0xC0, 0x05}, now);
  b->send({0xC0, 0x06}, now, aAtB);  // came from A: not sent back there
  run(2 * kMs);
  settle();
  EXPECT_EQ(a->messages(), (std::vector<Bytes>{{0xC0, 0x05}}));
  // One and not two: the message held back from A does not count as sent to it.
  EXPECT_EQ(b->participants()[0].messagesOut, 1u);
  EXPECT_EQ(b->participants()[0].messagesIn, expected.size());
}

TEST_F(SessionTest, AnAddressNotOnTheAllowListIsRefusedWithOneNoticeAMinute) {
  SessionSettings sb = settings(kB, u"There");
  sb.allow = {kA};
  make(sb);
  SessionSettings sc = settings(kC, u"Stranger");
  sc.connect = {{kB, kPort}};
  Peer& c = make(sc);
  run(10 * kMs);
  settle();
  ASSERT_EQ(c.participants().size(), 1u);
  EXPECT_EQ(c.participants()[0].state, ParticipantState::Refused);
  // A refused invitation leaves no entry on the side that refused it, just a count in its status.
  EXPECT_EQ(peers[0]->participants().size(), 0u);
  EXPECT_EQ(peers[0]->session->status().refused, 1u);
  auto posted = notices().drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].find(u"10.0.0.3"), std::u16string::npos);
  EXPECT_NE(posted[0].find(u"There"), std::u16string::npos);
  // The refused side tries again later; within the minute no second notice.
  run(20 * 1000 * kMs, 10 * kMs);
  EXPECT_GT(peers[0]->session->status().refused, 1u);
  EXPECT_TRUE(notices().drain().empty());
  // With the 20 seconds before, this goes past a minute since the first notice, so the next
  // refusal may post again, and just once. The refusals in between were counted without a notice.
  run(45 * 1000 * kMs, 10 * kMs);
  EXPECT_EQ(notices().drain().size(), 1u);
}

TEST_F(SessionTest, WithTheLocalNetworkAllowedPrivateAddressesComeInAndOthersDoNot) {
  SessionSettings sb = settings(kB, u"There");
  sb.allowLocal = true;
  Peer& b = make(sb);
  SessionSettings sc = settings(kC, u"Neighbour");
  sc.connect = {{kB, kPort}};
  make(sc);
  run(10 * kMs);
  ASSERT_EQ(b.participants().size(), 1u);
  EXPECT_EQ(b.participants()[0].state, ParticipantState::Connected);
  SessionCommand in;
  in.kind = CommandKind::Invitation;
  in.token = 5;
  in.ssrc = 6;
  // Injected directly, as no session can be opened on an address outside the simulated machine. It
  // is a public address, which allowLocal does not cover.
  net.network.inject({0x08080808, 7000}, {kB, kPort}, writeSessionCommand(in));
  run(kMs);
  EXPECT_EQ(b.participants().size(), 1u);
  const auto answers = sentTo({0x08080808, 7000});
  // The stranger gets a clear refusal instead of silence.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(readSessionCommand(answers[0].bytes.data(), answers[0].bytes.size())->kind, CommandKind::Refuse);
}

TEST_F(SessionTest, ASessionThatLeavesIsInvitedAgainBackingOffToOnceAMinute) {
  auto [a, b] = connectedPair();
  b->session.reset();  // says goodbye as it closes
  run(kMs);
  ASSERT_EQ(a->participants().size(), 1u);
  EXPECT_EQ(a->participants()[0].state, ParticipantState::Waiting);
  net.network.clearSent();
  // The second of each invitation: twelve a second in a round, then a wait
  // that doubles from one second up to a minute.
  std::vector<int> seconds;
  for (int second = 1; second <= 300; ++second) {
    const std::size_t before = sentTo({kB, kPort}).size();
    run(1000 * kMs, 10 * kMs);
    // Notes the second in which each invitation went out, so that the spacing can be worked out
    // afterwards.
    for (std::size_t n = before; n < sentTo({kB, kPort}).size(); ++n) seconds.push_back(second);
  }
  ASSERT_EQ(seconds.size(), 8u * Session::kInviteAttempts);
  std::vector<int> pauses;
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    // Gaps of one second lie within a round and are left out; what remains are the pauses between
    // rounds.
    if (seconds[i] - seconds[i - 1] != 1) pauses.push_back(seconds[i] - seconds[i - 1]);
  }
  EXPECT_EQ(seconds[0], 1);
  // Each gap is one second more than the wait: 2 + 1 = 3, 4 + 1 = 5, up to 32 + 1 = 33. Doubling
  // again would give 64, which is held at 60, so the gap stays at 61.
  EXPECT_EQ(pauses, (std::vector<int>{3, 5, 9, 17, 33, 61, 61}));

  SessionSettings sb = settings(kB, u"There");
  sb.allow = {kA};
  b->session = std::make_unique<Session>(sb, &Peer::deliver, b, 99);
  ASSERT_TRUE(b->session->open(now));
  run(75 * 1000 * kMs, 10 * kMs);
  EXPECT_EQ(a->participants()[0].state, ParticipantState::Connected) << "back within a minute and a round";
}

TEST_F(SessionTest, ALostNoteOffIsRepairedFromTheNextPacketsJournal) {
  auto [a, b] = connectedPair();
  a->send({0x90, 0x3C, 0x64}, now);
  run(kMs);
  bool dropOne = true;
  net.network.setLoss([&](const Datagram& d) {
    // MIDI packets start with 0x80 and session commands with 0xFF, so a command to the same port
    // is let through.
    const bool midi = d.to == Ipv4Endpoint{kB, kPort + 1} && !d.bytes.empty() && d.bytes[0] == 0x80;
    if (midi && dropOne) {
      dropOne = false;
      return true;
    }
    return false;
  });
  a->send({0x80, 0x3C, 0x00}, now);
  run(kMs);
  a->send({0xB0, 0x01, 0x20}, now);
  settle();
  // The note-off must come before the controller: the journal's repairs are played before the
  // commands of the packet that brought them. This packet is also what reveals the gap, since its
  // number skips one.
  EXPECT_EQ(b->messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0xB0, 0x01, 0x20}}));
  EXPECT_EQ(b->participants()[0].lost, 1u);
}

TEST_F(SessionTest, ReceiverFeedbackLetsTheJournalGo) {
  auto [a, b] = connectedPair();
  // Forty notes put enough into the journal that its absence later shows in the packet's size.
  for (std::uint8_t n = 0; n < 40; ++n) a->send({0x90, n, 0x64}, now);
  run(kMs);
  run(1100 * kMs);  // feedback goes out about once a second
  net.network.clearSent();
  a->send({0xF8}, now);
  run(kMs);
  const auto midi = sentTo({kB, kPort + 1});
  ASSERT_EQ(midi.size(), 1u);
  // RTP header, one-byte list header, F8, and a journal with nothing in it.
  EXPECT_EQ(midi[0].bytes.size(), 12u + 1 + 1 + 3);
}

// The size must be at least 2, for the F0 and the F7. Data bytes count up and start again at 128,
// which keeps them below the status range and makes a misplaced segment visible.
Bytes sysexOf(std::size_t size) {
  Bytes m(size, 0);
  m.front() = 0xF0;
  for (std::size_t i = 1; i + 1 < size; ++i) m[i] = static_cast<std::uint8_t>(i % 128);
  m.back() = 0xF7;
  return m;
}

TEST_F(SessionTest, ALongSystemExclusiveGoesInSegmentsAndArrivesWhole) {
  auto [a, b] = connectedPair();
  const Bytes big = sysexOf(8192);
  net.network.clearSent();
  a->send({0x90, 0x3C, 0x64}, now);
  a->send(big, now);
  a->send({0x80, 0x3C, 0x00}, now);
  run(kMs);
  EXPECT_EQ(b->messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, big, {0x80, 0x3C, 0x00}}));
  // Three segments of at most one list each (4095 bytes), the notes apart.
  const auto packets = sentTo({kB, kPort + 1});
  // Two segments of 4095 bytes hold 8190 of the 8192, so a third is needed; with the two notes
  // that makes 5.
  EXPECT_EQ(packets.size(), 5u);
  for (const auto& d : packets) EXPECT_LE(d.bytes.size(), 12u + 2 + kMaxListBytes + 32);

  // One segment lost: the message is not delivered in part, the next one
  // is; one that fits a packet goes whole.
  int count = 0;
  // The count goes up just for datagrams to B's data port, as && stops at the first false. The
  // second one is the middle segment of the long message.
  net.network.setLoss([&](const Datagram& d) { return d.to == Ipv4Endpoint{kB, kPort + 1} && ++count == 2; });
  b->received.clear();
  net.network.clearSent();
  a->send(big, now);
  a->send(sysexOf(4000), now);
  run(kMs);
  EXPECT_EQ(b->messages(), (std::vector<Bytes>{sysexOf(4000)}));
  // Three segments and the message that fits whole. The lost segment is counted too, since the
  // network records it as sent.
  EXPECT_EQ(sentTo({kB, kPort + 1}).size(), 4u);
}

TEST_F(SessionTest, MalformedPacketsAreDroppedAndCountedAndTheSessionGoesOn) {
  auto [a, b] = connectedPair();
  const Ipv4Endpoint aData{kA, kPort + 1}, bData{kB, kPort + 1};
  const std::vector<Bytes> bad = {
      {0x80, 0x61, 0x00},                                                  // truncated
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x8F, 0xFF, 0x90},        // list longer than the packet
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x40},                    // journal flag, no journal
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x40, 0x2F, 0x00, 0x01},  // sixteen channel journals promised
      {0x80, 0x61, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x3C, 0x64},        // data without status
  };
  // Sent from A's own data endpoint, so B puts them down to A and the drops show in A's entry.
  for (const Bytes& d : bad) net.network.inject(aData, bData, d);
  net.network.inject({kC, 9999}, bData, {0x80, 0x61, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xF8});  // a stranger
  settle();
  const auto p = b->participants()[0];
  EXPECT_EQ(p.dropped, bad.size());
  // One more than for A: the stranger's packet is well formed but belongs to no participant, so it
  // counts for the session alone.
  EXPECT_EQ(b->session->status().malformed, bad.size() + 1);
  EXPECT_TRUE(b->messages().empty());
  a->send({0x90, 0x3C, 0x64}, now);
  run(kMs);
  EXPECT_EQ(b->messages(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
  EXPECT_EQ(b->participants()[0].state, ParticipantState::Connected);
}

TEST_F(SessionTest, AFloodOfPacketsFromOneParticipantIsCutAtTheRateCap) {
  auto [a, b] = connectedPair();
  const Ipv4Endpoint aData{kA, kPort + 1}, bData{kB, kPort + 1};
  const std::uint32_t ssrc = 0;
  for (std::uint32_t i = 0; i < Session::kPacketsPerWindow + 50; ++i) {
    // The numbers follow on one another, so nothing looks lost and the cap is the one reason for a
    // drop.
    const auto seq = static_cast<std::uint16_t>(100 + i);
    net.network.inject(aData, bData,
                       {0x80, 0x61, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0, 0,
                        0, 0, static_cast<std::uint8_t>(ssrc), 0x01, 0xFE});
  }
  // All packets were injected before the clock moved, so they meet the cap together: the first
  // kPacketsPerWindow are delivered and the other 50 dropped.
  settle();
  EXPECT_EQ(b->received.size(), Session::kPacketsPerWindow);
  EXPECT_EQ(b->participants()[0].dropped, 50u);
}

TEST_F(SessionTest, NoMoreThanSixteenParticipants) {
  SessionSettings sb = settings(kB, u"There");
  sb.allowLocal = true;
  Peer& b = make(sb);
  for (std::uint16_t i = 0; i < kMaxParticipants + 1; ++i) {
    SessionCommand in;
    in.kind = CommandKind::Invitation;
    in.token = 100u + i;
    in.ssrc = 200u + i;
    // Each invitation comes from a port 2 above the last, with its own token and SSRC, so each
    // stands for a different participant.
    net.network.inject({kC, static_cast<std::uint16_t>(7000 + 2 * i)}, {kB, kPort}, writeSessionCommand(in));
  }
  run(kMs);
  EXPECT_EQ(b.participants().size(), kMaxParticipants);
  // The last of the invitations, i = 16, came from port 7000 + 32 = 7032; the places were gone by
  // then, and it must be told so.
  const auto answers = sentTo({kC, static_cast<std::uint16_t>(7000 + 2 * kMaxParticipants)});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(readSessionCommand(answers[0].bytes.data(), answers[0].bytes.size())->kind, CommandKind::Refuse);
}

TEST_F(SessionTest, ATakenPortPairMovesTheSessionToTheNextFreeOne) {
  platform::SocketError error;
  // Takes just the second port of the first pair. Port 5004 itself is free, but a session needs
  // both, so it has to move on to 5006.
  const auto taken = net.network.openUdp({kB, kPort + 1}, error);
  ASSERT_NE(taken, platform::kNoSocket);
  // The null context will do because nothing is delivered here; Peer::deliver would follow the
  // pointer.
  Session s(settings(kB, u"There"), &Peer::deliver, nullptr, 7);
  ASSERT_TRUE(s.open(now));
  EXPECT_EQ(s.status().port, kPort + 2);
  EXPECT_TRUE(s.status().listening);

  std::vector<platform::SocketHandle> all;
  for (int pair = 0; pair < kPortPairsTried; ++pair) {
    // Blocks the first port of each pair a session tries, 5004, 5006 and so on, so open runs out
    // of pairs and must fail with a message.
    all.push_back(net.network.openUdp({kA, static_cast<std::uint16_t>(kPort + 2 * pair)}, error));
  }
  Session none(settings(kA, u"Here"), &Peer::deliver, nullptr, 8);
  EXPECT_FALSE(none.open(now));
  EXPECT_FALSE(none.status().listening);
  EXPECT_NE(none.status().error.find(u"taken"), std::u16string::npos);

  Session elsewhere(settings(0x01020304, u"Nowhere"), &Peer::deliver, nullptr, 9);
  EXPECT_FALSE(elsewhere.open(now));
  EXPECT_NE(elsewhere.status().error.find(u"1.2.3.4"), std::u16string::npos);
}

}  // namespace
}  // namespace korvel::network
