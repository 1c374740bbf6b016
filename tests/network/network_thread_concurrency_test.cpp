// Two sessions on this machine's loopback, run by the real network thread
// over the system's own sockets (Winsock under Wine in the Windows build).
#include "network/network_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = platform::kLoopbackAddress;

// The context pointer goes unused, which is why the test can hand the thread nullptr with it. A
// steady clock never steps back, so times taken from it can be subtracted even if the system's
// wall clock is set meanwhile.
std::uint64_t steadyMicros(void*) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct Inbox {
  std::mutex lock;
  std::vector<Bytes> messages;
  // The context is the Inbox given to the session. The bytes are copied under the lock, since the
  // test's own thread looks at the list while the network thread may be adding to it.
  static void deliver(void* context, std::uint32_t, const std::uint8_t* data, std::uint32_t length) {
    auto* inbox = static_cast<Inbox*>(context);
    std::lock_guard guard(inbox->lock);
    inbox->messages.emplace_back(data, data + length);
  }
  std::size_t size() {
    std::lock_guard guard(lock);
    return messages.size();
  }
};

// Waits (at most 20 s, for a loaded machine under Wine) until it holds.
bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool connected(Session& s) {
  // Works on one copy of the status, so that the size check and the look at the first entry agree
  // even while the network thread changes the session.
  const auto list = s.status().participants;
  return list.size() == 1 && list[0].state == ParticipantState::Connected;
}

TEST(NetworkThreadTest, TwoSessionsOnLoopbackConnectPassMidiAndPartWithAGoodbye) {
  NetworkThread thread(steadyMicros, nullptr);
  SessionSettings there;
  there.name = u"There";
  there.port = 45004;
  there.bind = {kLoopback};
  there.allow = {kLoopback};
  Inbox toThere, toHere;
  auto b = std::make_shared<Session>(there, &Inbox::deliver, &toThere);
  ASSERT_TRUE(b->open(thread.now())) << "no free port pair near 45004";
  SessionSettings here = there;
  here.name = u"Here";
  // The port is read back after open, because b may have moved past a pair in use. A session takes
  // two neighbouring ports, so the next pair starts 2 higher: 45004 gives 45006.
  here.port = static_cast<std::uint16_t>(b->status().port + 2);
  here.connect = {{kLoopback, b->status().port}};
  auto a = std::make_shared<Session>(here, &Inbox::deliver, &toHere);
  ASSERT_TRUE(a->open(thread.now()));
  thread.add(b);
  thread.add(a);
  ASSERT_TRUE(eventually([&] { return connected(*a) && connected(*b); }));

  std::vector<Bytes> sent;
  // The middle byte counts from 0 to 99, so a lost, doubled or swapped message shows up in the
  // comparison below.
  for (std::uint8_t i = 0; i < 100; ++i) sent.push_back({0x90, static_cast<std::uint8_t>(i & 0x7F), 0x40});
  Bytes sysex(3000, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  sent.push_back(sysex);
  for (const Bytes& m : sent) {
    ASSERT_TRUE(a->outbox().push(m.data(), static_cast<std::uint32_t>(m.size()), thread.now(), 0));
  }
  // Waiting for "at least" lets a doubled message end the wait and then fail the exact comparison,
  // instead of running into the time limit.
  ASSERT_TRUE(eventually([&] { return toThere.size() >= sent.size(); }));
  {
    std::lock_guard guard(toThere.lock);
    EXPECT_EQ(toThere.messages, sent);
  }
  const Bytes back = {0xC0, 0x07};
  ASSERT_TRUE(b->outbox().push(back.data(), 2, thread.now(), 0));
  ASSERT_TRUE(eventually([&] { return toHere.size() == 1; }));

  thread.remove(b);
  // Checked without waiting: the sockets must already be closed when remove returns. The other
  // side learns of it over the network, hence the wait below.
  EXPECT_TRUE(b->sockets().empty()) << "closed when remove returns";
  EXPECT_TRUE(eventually([&] {
    const auto list = a->status().participants;
    return list.size() == 1 && list[0].state != ParticipantState::Connected;
  })) << "the goodbye reached the other side";
  thread.stop();
  EXPECT_TRUE(a->sockets().empty());
}

}  // namespace
}  // namespace korvel::network
