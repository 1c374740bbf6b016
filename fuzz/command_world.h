// What the command targets run against: one engine and worker kept across
// inputs, ports that open in memory, the simulated shell and process list,
// files in memory and the test clock; the checks made after each input,
// that the tick, the hello, every posted page text and every notice parse
// as JSON; and the reset of what an input changed, so that each input starts
// from the same state and frees what it allocated (an input that leaves
// memory behind makes libFuzzer search the heap for a leak, which costs
// more than the input).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/notices.h"
#include "base/request_flags.h"
#include "bridge/command_dispatch.h"
#include "bridge/hello_message.h"
#include "bridge/shell_host.h"
#include "engine/engine.h"
#include "engine/engine_worker.h"
#include "platform/text.h"
#include "portengines/port_engine.h"
#include "settings/settings_file.h"
#include "sim/memory_file_system.h"
#include "sim/sim_network.h"
#include "sim/sim_processes.h"
#include "sim/sim_shell.h"
#include "sim/test_clock.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/tick_message.h"

namespace korvel::fuzz {

// A strict JSON syntax check over the UTF-16 text itself: building a whole
// document with the JSON library after every input cost more than the input.
class JsonSyntax {
 public:
  explicit JsonSyntax(std::u16string_view text) : text_(text) {}

  // The text is one JSON value (an object when `object` is set) with
  // nothing but white space around it.
  bool whole(bool object) {
    space();
    if (object && peek() != u'{') return false;
    if (!value(0)) return false;
    space();
    return at_ == text_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  char16_t peek() const { return at_ < text_.size() ? text_[at_] : u'\0'; }
  bool eat(char16_t c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  void space() {
    while (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r') ++at_;
  }
  bool word(std::u16string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool digits() {
    const std::size_t start = at_;
    while (peek() >= u'0' && peek() <= u'9') ++at_;
    return at_ > start;
  }
  bool number() {
    eat(u'-');
    if (!eat(u'0') && !digits()) return false;
    if (eat(u'.') && !digits()) return false;
    if (eat(u'e') || eat(u'E')) {
      if (!eat(u'+')) eat(u'-');
      if (!digits()) return false;
    }
    return true;
  }
  bool string() {
    if (!eat(u'"')) return false;
    for (;;) {
      if (at_ >= text_.size()) return false;
      const char16_t c = text_[at_++];
      if (c == u'"') return true;
      if (c < 0x20) return false;
      if (c != u'\\') continue;
      const char16_t e = peek();
      ++at_;
      if (e == u'u') {
        for (int i = 0; i < 4; ++i) {
          const char16_t h = peek();
          if (!((h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F'))) return false;
          ++at_;
        }
      } else if (std::u16string_view(u"\"\\/bfnrt").find(e) == std::u16string_view::npos) {
        return false;
      }
    }
  }
  bool value(int depth) {
    if (depth > kMaxDepth) return false;
    space();
    switch (peek()) {
      case u'{': {
        ++at_;
        space();
        if (eat(u'}')) return true;
        do {
          space();
          if (!string()) return false;
          space();
          if (!eat(u':') || !value(depth + 1)) return false;
          space();
        } while (eat(u','));
        return eat(u'}');
      }
      case u'[': {
        ++at_;
        space();
        if (eat(u']')) return true;
        do {
          if (!value(depth + 1)) return false;
          space();
        } while (eat(u','));
        return eat(u']');
      }
      case u'"': return string();
      case u't': return word(u"true");
      case u'f': return word(u"false");
      case u'n': return word(u"null");
      default: return number();
    }
  }

  std::u16string_view text_;
  std::size_t at_ = 0;
};

// Must be JSON; an object when `object` is set.
inline void requireJson(const std::u16string& text, bool object) {
  if (!JsonSyntax(text).whole(object)) std::abort();
}

class CheckingHost final : public ShellHost {
 public:
  bool pageExists() override { return page; }
  void postToPage(const std::u16string& json) override {
    if (!page) std::abort();
    requireJson(json, true);
  }
  bool windowVisible() override { return true; }
  void destroyMainWindow() override {}
  platform::WindowHandle ownerWindow() override { return reinterpret_cast<platform::WindowHandle>(0x1234); }
  void setAutostart(bool) override {}
  void setTrayTip(const std::u16string&) override {}

  bool page = true;
};

// Ports exist only as numbers; sends are checked for their bounds only.
class MemoryPortEngine final : public PortEngine {
 public:
  PortHandle create(const char16_t* name, PortReceiveCallback, void*, std::uint32_t) override {
    if (name == nullptr) std::abort();
    return reinterpret_cast<PortHandle>(++created);
  }
  void close(PortHandle handle) override {
    if (handle == nullptr) std::abort();
  }
  bool send(PortHandle handle, const std::uint8_t* data, std::uint32_t length) override {
    if (handle == nullptr || data == nullptr || length == 0) std::abort();
    volatile std::uint8_t last = data[length - 1];
    (void)last;
    return true;
  }
  std::uintptr_t created = 0;
};

struct World {
  // Started, so ports open as they are added.
  World() : scope(PortEngineKind::PortDriver, portEngine) {
    engine.running = true;
    worker.stop();
  }

  CommandContext context() { return CommandContext{engine, worker, host}; }

  // Runs every job posted so far, here: the worker's thread is stopped at
  // once, so an input costs no hand-over between threads.
  void flush() { worker.runQueuedHere(); }

  // Runs the checks, then undoes what the input did.
  void afterInput() {
    flush();
    // A restart runs on a thread of its own; against the simulated shell it
    // ends at once, and must have ended before the next input.
    while (restartInProgress.load()) std::this_thread::yield();
    requireJson(buildTick(engine), true);
    requireJson(buildHello(engine), true);
    for (const std::u16string& notice : notices().drain()) requireJson(notice, true);
    for (const PortConfig& config : engine.portConfigs()) (void)engine.removePort(config.id);
    {
      std::lock_guard op(engine.opLock);
      engine.recentlyClosed.clear();
    }
    engine.putSettings(EngineSettings{});
    engine.reopenPending = false;
    (void)drainMonitor(engine);
    pageReady = false;
    quitting = false;
    saveRequested = false;
    rescanRequested = false;
    closeToTray = true;
    trayHintShown = false;
    setUiState(u"{}");
    // What the shell recorded of this input goes with it.
    shell.reset();
    shell.emplace();
  }

  sim::ScopedTestClock clock;
  sim::ScopedMemoryFiles files;
  sim::ScopedProcesses processes;
  sim::ScopedSimNetwork network;  // a port's network session binds nothing real
  std::optional<sim::SimShell> shell{std::in_place};
  MemoryPortEngine portEngine;
  ScopedPortEngine scope;
  CheckingHost host;
  Engine engine;
  EngineWorker worker;
};

}  // namespace korvel::fuzz
