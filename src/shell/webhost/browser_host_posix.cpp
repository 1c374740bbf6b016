/*
 * Turns the events the web server queued into page commands, and sends the texts that come back to
 * the right clients. dispatchUntil takes the events in batches and passes them one by one to
 * handle, which keeps readyClients_ current. replyTo_ is set only while the command of a "ready"
 * page is handled, and postToPage reads both members to pick its recipients. They are not locked,
 * so all of this has to stay on one thread.
 */
#include <algorithm>
#include <memory>
#include <string>

#include "base/json_reader.h"
#include "platform/text.h"
#include "settings/autostart.h"
#include "shell/webhost/browser_host.h"

namespace korvel::webhost {

namespace {

bool isReady(const std::u16string& text) {
  // A cheap search spares texts without "ready" the JSON parse; one that has the word in another
  // field is settled by `cmd` below.
  if (text.find(u"ready") == std::u16string::npos) return false;
  const json::ObjectRef object = json::parseObject(text);
  return object && jsonString(*object, "cmd") == u"ready";
}

}  // namespace

BrowserHost::BrowserHost(WebServer& server, std::function<void()> quit) : server_(server), quit_(std::move(quit)) {}

void BrowserHost::postToPage(const std::u16string& json) {
  auto text = std::make_shared<const std::string>(utf16ToUtf8(json));
  if (replyTo_) {
    server_.send({*replyTo_}, std::move(text), false);
    return;
  }
  // Ticks are known by these exact opening characters. If the writer put another field first or
  // added a space, ticks would queue as messages that are never dropped.
  const bool tick = json.starts_with(u"{\"type\":\"tick\"");
  server_.send(readyClients_, std::move(text), tick);
}

void BrowserHost::setAutostart(bool on) { korvel::setAutostart(on); }

void BrowserHost::dispatchUntil(const CommandContext& context, std::chrono::steady_clock::time_point deadline,
                                const std::atomic<bool>& stop) {
  // A steady stream of commands must not hold the next tick up.
  while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
    events_.clear();
    if (!server_.waitEvents(events_, deadline)) return;
    for (ServerEvent& event : events_) {
      handle(context, event);
      // Commands after a "quit" are not carried out, as with a window that
      // is gone.
      if (stop.load()) return;
    }
  }
}

void BrowserHost::handle(const CommandContext& context, ServerEvent& event) {
  const auto known = std::find(readyClients_.begin(), readyClients_.end(), event.client);
  if (event.kind == ServerEvent::Kind::Closed) {
    if (known != readyClients_.end()) readyClients_.erase(known);
    return;
  }
  const std::u16string text = utf8ToUtf16(event.text);
  if (isReady(text)) {
    // A page that says "ready" twice is listed once, so it doesn't get each text twice, but it is
    // answered alone both times.
    if (known == readyClients_.end()) readyClients_.push_back(event.client);
    replyTo_ = event.client;
  }
  handleCommand(context, text);
  replyTo_.reset();
}

}  // namespace korvel::webhost
