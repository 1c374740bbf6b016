// The headless program's ShellHost when it serves the page to a browser:
// the connected pages play the web view. A page counts once it has said
// "ready"; while at least one such page is connected the page exists and
// the window is visible, so ticks flow, and with none the monitor is
// drained as while the window is hidden.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "bridge/command_dispatch.h"
#include "bridge/shell_host.h"
#include "shell/webhost/web_server.h"

namespace korvel::webhost {

class BrowserHost final : public ShellHost {
 public:
  // `quit` ends the program's loop (the "quit" command).
  BrowserHost(WebServer& server, std::function<void()> quit);

  bool pageExists() override { return !readyClients_.empty(); }
  // A hello made while a page's "ready" is being handled goes to that page
  // alone; every other text goes to every ready page, ticks droppable.
  void postToPage(const std::u16string& json) override;
  bool windowVisible() override { return !readyClients_.empty(); }
  void destroyMainWindow() override { quit_(); }
  platform::WindowHandle ownerWindow() override { return nullptr; }
  void setAutostart(bool on) override;
  // No tray here.
  void setTrayTip(const std::u16string&) override {}

  // Main thread. Hands each command that arrives before `deadline` to
  // handleCommand, in arrival order; returns at the deadline, or early once
  // `stop` is set.
  void dispatchUntil(const CommandContext& context, std::chrono::steady_clock::time_point deadline,
                     const std::atomic<bool>& stop);

 private:
  void handle(const CommandContext& context, ServerEvent& event);

  WebServer& server_;
  std::function<void()> quit_;
  std::vector<ClientId> readyClients_;
  std::optional<ClientId> replyTo_;
  std::vector<ServerEvent> events_;
};

}  // namespace korvel::webhost
