// The browser host's network side: an HTTP server on the loopback address
// that serves the page folder and carries the page protocol over one
// WebSocket endpoint, "/ws?token=TOKEN". It runs on a thread of its own;
// the program's main loop takes what the clients sent with waitEvents and
// hands texts to the clients with send, so that no client, however slow,
// ever holds the main loop up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel::webhost {

// Larger messages from a client close its connection.
inline constexpr std::size_t kMaxFrameBytes = 1024 * 1024;
// Ticks waiting to be written to one client beyond the one being written;
// a new tick that finds the queue full takes the place of the oldest one.
inline constexpr std::size_t kMaxQueuedTicks = 2;
// Messages that are never dropped (hello) that may wait for one client;
// a client that lets more pile up is closed.
inline constexpr std::size_t kMaxQueuedMessages = 64;

using ClientId = std::uint64_t;

struct ServerEvent {
  enum class Kind {
    Command,  // a text frame from a client
    Closed,   // a WebSocket client is gone (after its last command)
  };
  Kind kind;
  ClientId client;
  std::string text;  // UTF-8, for Command
};

struct ServerOptions {
  std::uint16_t port = 0;  // 0: the system picks a free one
  std::string pageFolder;  // served below "/"
  std::string token;       // what "/ws?token=" must carry
};

class WebServer {
 public:
  explicit WebServer(ServerOptions options);
  // Closes every connection and stops the server's thread.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds 127.0.0.1 and starts serving; false with a reason in `error`.
  bool start(std::string& error);
  // The port listened on, after start.
  std::uint16_t port() const;

  // Any thread. Queues `text` as one text frame to each of `clients` that
  // is still connected. A droppable text (a tick) replaces the one that is
  // still waiting for the server's thread, so a stalled thread holds one
  // tick per client, however many are sent.
  void send(const std::vector<ClientId>& clients, std::shared_ptr<const std::string> text, bool droppable);

  // Moves the events that arrived, in arrival order, to `out`; waits for
  // the first one until `deadline`. False when none came.
  bool waitEvents(std::vector<ServerEvent>& out, std::chrono::steady_clock::time_point deadline);

  // Wakes a waitEvents in progress without an event.
  void wake();

  // Any thread. Runs `work` on the server's thread after what is already
  // waiting there; tests hold the thread up with it.
  void runOnServerThread(std::function<void()> work);

  // Opaque; named here so the connections inside the server can reach it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::webhost
