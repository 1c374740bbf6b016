#include "engine/trace.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/threads.h"
#include "platform/trace_file.h"

namespace korvel {

namespace {

enum : int { kUndecided = 0, kOff = 1, kOn = 2 };
std::atomic<int> traceState{kUndecided};
std::mutex decideLock;

bool tracing() {
  int state = traceState.load(std::memory_order_acquire);
  if (state != kUndecided) return state == kOn;
  std::lock_guard guard(decideLock);
  state = traceState.load(std::memory_order_relaxed);
  if (state == kUndecided) {
    state = platform::envExists(u"KORVEL_TRACE") ? kOn : kOff;
    traceState.store(state, std::memory_order_release);
  }
  return state == kOn;
}

}  // namespace

void forgetTraceDecision() {
  std::lock_guard guard(decideLock);
  traceState.store(kUndecided, std::memory_order_release);
}

void traceLine(std::string_view text) {
  if (!tracing()) return;
  // A path too long for the buffer is not cut down to some other file.
  const auto path = platform::envFitting(u"KORVEL_TRACE", 260);
  if (!path || path->empty()) return;
  std::FILE* file = platform::openTraceFile(*path);
  if (file == nullptr) return;
  std::fprintf(file, "%llu [%lu] %.*s\n", static_cast<unsigned long long>(platform::tickMs()),
               static_cast<unsigned long>(platform::currentThreadId()), static_cast<int>(text.size()), text.data());
  std::fclose(file);
}

void traceSwallowed(std::string_view where) {
  std::string line(where);
  line += ": swallowed ";
  try {
    throw;
  } catch (const std::exception& e) {
    line += e.what();
  } catch (...) {
    line += "an exception that is no std::exception";
  }
  traceLine(line);
}

}  // namespace korvel
