// Notices: the short outcomes the user reads in the page ("Saved the
// monitor to ...", error texts of port commands). Any thread queues one; the
// next tick carries and empties the queue.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class NoticeQueue {
 public:
  // Builds {"kind":K,"text":T} and appends it.
  void post(std::u16string_view kind, std::u16string_view text);
  // Appends every queued notice, separated by ",", and empties the queue.
  void drainInto(std::u16string& out);
  // Moves every queued notice out, oldest first.
  std::vector<std::u16string> drain();

 private:
  std::mutex noticeLock;
  std::vector<std::u16string> noticeQueue;
};

// The program's one queue.
NoticeQueue& notices();

inline void postNotice(std::u16string_view kind, std::u16string_view text) { notices().post(kind, text); }

}  // namespace korvel
