#include "network/network_thread.h"

#include <algorithm>

#include "platform/sockets.h"

namespace korvel::network {

void NetworkThread::add(std::shared_ptr<Session> session) {
  std::lock_guard lock(lock_);
  sessions_.push_back(std::move(session));
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
}

void NetworkThread::remove(const std::shared_ptr<Session>& session) {
  std::unique_lock lock(lock_);
  const auto listed = [&] { return std::find(sessions_.begin(), sessions_.end(), session) != sessions_.end(); };
  if (!listed()) return;
  if (!thread_.joinable()) {
    std::erase(sessions_, session);
    session->close();
    return;
  }
  leaving_.push_back(session);
  left_.wait(lock, [&] { return !listed(); });
}

void NetworkThread::stop() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(lock_);
  for (const auto& s : sessions_) s->close();
  sessions_.clear();
  leaving_.clear();
}

void NetworkThread::run() {
  std::vector<platform::SocketHandle> sockets;
  std::unique_ptr<bool[]> readable;
  std::size_t room = 0;
  double taken = 0;  // messages a millisecond, smoothed over the last few dozen looks
  std::uint64_t lastSentUs = 0;
  std::uint64_t now = clock_(clockContext_);
  for (;;) {
    bool busy = false;
    sockets.clear();
    {
      std::lock_guard lock(lock_);
      if (!leaving_.empty()) {
        for (const auto& s : leaving_) {
          s->close();
          std::erase(sessions_, s);
        }
        leaving_.clear();
        left_.notify_all();
      }
      if (stopping_) {
        for (const auto& s : sessions_) s->close();
        sessions_.clear();
        left_.notify_all();
        return;
      }
      for (const auto& s : sessions_) {
        sockets.insert(sockets.end(), s->sockets().begin(), s->sockets().end());
        busy = busy || s->hasConnected();
      }
    }
    if (room < sockets.size()) {
      room = sockets.size();
      readable = std::make_unique<bool[]>(room);
    }
    const std::uint32_t wait = !busy                              ? kIdleWaitUs
                               : taken >= kDenseMessages          ? kDenseWaitUs
                               : now - lastSentUs > kQuietAfterUs ? kQuietWaitUs
                                                                  : kBusyWaitUs;
    platform::sockets().waitReadable(sockets.data(), sockets.size(), wait, readable.get());
    std::lock_guard lock(lock_);
    now = clock_(clockContext_);
    // The sessions are the ones the sockets were gathered from, unless one
    // came or went meanwhile: then every socket is read once.
    std::size_t at = 0;
    std::size_t found = 0;
    bool same = true;
    for (const auto& s : sessions_) {
      const std::size_t n = s->sockets().size();
      same = same && at + n <= sockets.size() &&
             std::equal(s->sockets().begin(), s->sockets().end(), sockets.begin() + static_cast<std::ptrdiff_t>(at));
      s->pump(now, same ? readable.get() + at : nullptr);
      at += n;
      found += s->lastTaken();
    }
    // Per millisecond of waiting, so that the longer wait does not by itself
    // keep the traffic counting as dense.
    taken = taken * 0.95 + 0.05 * static_cast<double>(found) * 1000.0 / static_cast<double>(wait);
    if (found > 0) lastSentUs = now;
  }
}

}  // namespace korvel::network
