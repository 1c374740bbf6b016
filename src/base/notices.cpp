/*
 * Builds each notice as finished JSON when it is posted, so draining only joins or moves strings
 * under the lock.
 */
#include "base/notices.h"

#include "base/json_text.h"

namespace korvel {

void NoticeQueue::post(std::u16string_view kind, std::u16string_view text) {
  std::u16string notice;
  // 24 covers the 21 fixed characters; escapes may still grow the string.
  notice.reserve(24 + kind.size() + text.size());
  notice.append(u"{\"kind\":");
  appendJsonString(notice, kind);
  notice.append(u",\"text\":");
  appendJsonString(notice, text);
  notice.push_back(u'}');
  std::lock_guard lock(noticeLock);
  noticeQueue.push_back(std::move(notice));
}

void NoticeQueue::drainInto(std::u16string& out) {
  // Held through the clear, so a notice posted meanwhile is not lost.
  std::lock_guard lock(noticeLock);
  for (std::size_t i = 0; i < noticeQueue.size(); ++i) {
    if (i > 0) out.push_back(u',');
    out.append(noticeQueue[i]);
  }
  noticeQueue.clear();
}

std::vector<std::u16string> NoticeQueue::drain() {
  std::vector<std::u16string> out;
  std::lock_guard lock(noticeLock);
  out.swap(noticeQueue);
  return out;
}

NoticeQueue& notices() {
  static NoticeQueue queue;
  return queue;
}

}  // namespace korvel
