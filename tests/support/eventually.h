// Polls a condition every 10 ms until it holds or the limit has passed, for
// tests that wait on other threads or processes; true when it held.
#pragma once

#include <chrono>
#include <thread>

namespace korvel::test {

template <class Ok>
bool eventually(Ok ok, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

}  // namespace korvel::test
