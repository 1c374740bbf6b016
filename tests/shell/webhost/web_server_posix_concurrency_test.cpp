// The server's thread against a main loop on another: commands from many
// clients at once reach waitEvents each exactly once and in each client's
// order, with the client's end after its last command, while ticks are
// sent to the clients from the main loop's side.
#include "shell/webhost/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/web_client.h"

namespace korvel::webhost {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(WebServerConcurrency, CommandsArriveOnceInOrderWhileTicksGoOut) {
  korvel::sim::TempDir dir;
  std::ofstream(dir.path() / "index.html") << "page";
  const std::string token(32, 'a');
  WebServer server({0, dir.path().string(), token});
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const std::uint16_t port = server.port();

  constexpr int kClients = 4, kRounds = 3, kCommands = 50;
  std::atomic<int> ticksRead{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int round = 0; round < kRounds; ++round) {
        korvel::sim::WebClient client(port, {"", "http://127.0.0.1:" + std::to_string(port), "/ws?token=" + token});
        if (!client.open()) return;
        for (int i = 0; i < kCommands; ++i) {
          client.send(Json{{"cmd", "n"}, {"c", c}, {"r", round}, {"i", i}}.dump());
        }
        if (client.read(2s)) ++ticksRead;
        // A closing handshake, so that the commands still in this side's
        // buffers are delivered; a dropped connection may lose them.
        client.close();
      }
    });
  }

  // The main loop's side: events in, ticks out to every client seen.
  std::map<ClientId, int> next;  // per connection: the next command index
  std::map<ClientId, bool> closed;
  int commands = 0, ends = 0;
  const auto tickText = std::make_shared<const std::string>(R"({"type":"tick"})");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ends < kClients * kRounds && std::chrono::steady_clock::now() < deadline) {
    std::vector<ServerEvent> events;
    server.waitEvents(events, std::chrono::steady_clock::now() + 33ms);
    for (const ServerEvent& e : events) {
      if (closed[e.client]) {
        ADD_FAILURE() << "an event after the end of client " << e.client;
        continue;
      }
      if (e.kind == ServerEvent::Kind::Closed) {
        closed[e.client] = true;
        EXPECT_EQ(next[e.client], kCommands) << "client " << e.client << " ended before its last command";
        ++ends;
        continue;
      }
      const Json j = Json::parse(e.text);
      EXPECT_EQ(j["i"], next[e.client]) << "client " << e.client;
      next[e.client] = j["i"].get<int>() + 1;
      ++commands;
    }
    std::vector<ClientId> open;
    for (const auto& [id, n] : next) {
      if (!closed[id]) open.push_back(id);
    }
    server.send(open, tickText, true);
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(commands, kClients * kRounds * kCommands);
  EXPECT_EQ(ends, kClients * kRounds);
  EXPECT_EQ(ticksRead.load(), kClients * kRounds);
}

}  // namespace
}  // namespace korvel::webhost
