#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.h"
#include "base/notices.h"
#include "platform/text.h"

namespace korvel {
namespace {

TEST(Notices, FromManyThreadsArriveOnceEachInEachThreadsOrder) {
  NoticeQueue queue;
  constexpr int kThreads = 6, kEach = 2000;
  std::vector<std::thread> threads;
  std::vector<std::u16string> drained;
  std::atomic<int> done{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.post(u"ok", asciiToUtf16(std::to_string(t) + ":" + std::to_string(i)));
      }
      done.fetch_add(1);
    });
  }
  // Drain while they post, the way ticks do.
  while (done.load() < kThreads) {
    for (auto& n : queue.drain()) drained.push_back(std::move(n));
  }
  for (auto& th : threads) th.join();
  for (auto& n : queue.drain()) drained.push_back(std::move(n));

  ASSERT_EQ(drained.size(), static_cast<std::size_t>(kThreads * kEach));
  std::map<int, int> next;
  for (const auto& n : drained) {
    const auto o = json::parseObject(n);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(jsonString(*o, "kind"), u"ok");
    const std::string text = utf16ToUtf8(jsonString(*o, "text"));
    const int t = std::stoi(text.substr(0, text.find(':')));
    const int i = std::stoi(text.substr(text.find(':') + 1));
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
}

TEST(Notices, AreFinishedJsonObjectsDrainedOnce) {
  NoticeQueue queue;
  queue.post(u"hello", u"");
  queue.post(u"error", u"Bad \"name\"\\\n");
  std::u16string out;
  queue.drainInto(out);
  EXPECT_EQ(out, u"{\"kind\":\"hello\",\"text\":\"\"},{\"kind\":\"error\",\"text\":\"Bad \\\"name\\\"\\\\\\n\"}");
  std::u16string again;
  queue.drainInto(again);
  EXPECT_EQ(again, u"");
}

}  // namespace
}  // namespace korvel
