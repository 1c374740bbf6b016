// The checks the browser host makes on every request before it serves a
// file or accepts a WebSocket: the Host and Origin headers, the token, the
// path inside the page folder, and the command and frame rates of one
// client. Pure functions of their arguments, so they are tested without a
// socket.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::webhost {

// The Host header names this server: "127.0.0.1:PORT" or "localhost:PORT"
// (the name in any letter case). Another name means a page of some other
// site reached us through a name that resolves to the loopback address.
bool hostAllowed(std::string_view host, std::uint16_t port);

// The Origin header is the page's own origin, "http://" followed by the
// Host header the request carries; a cross-site page sends its own.
bool originAllowed(std::string_view origin, std::string_view host, std::uint16_t port);

// Equal in time that depends only on the length of `expected`, so that the
// time to refuse tells nothing about how much of a guess was right.
bool constantTimeEquals(std::string_view given, std::string_view expected);

// The value of `name` in a query string "a=1&token=abc", not decoded;
// nothing when it is absent.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name);

// The request target split at "?": the path and the query (without "?").
struct Target {
  std::string_view path;
  std::string_view query;
};
Target splitTarget(std::string_view target);

// The file a request path names, relative to the page folder, with
// percent escapes decoded: "/" and every path ending in "/" name the
// "index.html" in that folder. Nothing for a path that does not begin with
// "/", holds a bad escape, a NUL or a backslash, or has a segment that
// begins with a dot ("..", ".env", ".git/"), in plain or encoded form.
std::optional<std::string> pagePath(std::string_view path);

// The media type for a file name, by its extension.
std::string_view contentType(std::string_view fileName);

// Connections open at once, and those of them that have not yet shown the
// token; more are closed as they are accepted. Any local user can connect,
// and every connection holds a descriptor: both caps are lowered when the
// process's descriptor limit would not leave kReservedDescriptors for
// everything else (settings, status and command files, the port engine).
inline constexpr std::size_t kMaxConnections = 256;
inline constexpr std::size_t kMaxUnauthenticated = 64;
inline constexpr std::size_t kReservedDescriptors = 64;

struct ConnectionCaps {
  std::size_t total;
  std::size_t unauthenticated;
};
ConnectionCaps connectionCaps(std::uint64_t descriptorLimit);

// Lets through at most kMax commands in any one second of one client.
class CommandRate {
 public:
  static constexpr std::size_t kMax = 1000;
  using Clock = std::chrono::steady_clock;
  // False when this command is the one too many.
  bool admit(Clock::time_point now);

 private:
  // The arrival times of the last kMax commands, as a ring.
  std::array<Clock::time_point, kMax> arrivals_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// Counts the WebSocket frames in the bytes a client sends, whatever they
// carry: pings, pongs and empty continuation frames, which never reach the
// command count, cost the server as much as a command.
class FrameCounter {
 public:
  // The frames whose header ends within these bytes, which follow the ones
  // fed before.
  std::size_t feed(const unsigned char* bytes, std::size_t size);

 private:
  std::uint64_t payloadLeft_ = 0;
  std::array<unsigned char, 14> header_{};  // the longest header: 2 + 8 + 4
  std::size_t have_ = 0;
};

// Lets through at most kMax frames in any one second of one client, counted
// in tenths of a second.
class FrameRate {
 public:
  static constexpr std::size_t kMax = 10000;
  using Clock = std::chrono::steady_clock;
  // Counts `frames` arriving at `now`; false once the last second holds
  // more than kMax.
  bool admit(std::size_t frames, Clock::time_point now);

 private:
  static constexpr int kSlots = 10;
  std::array<std::size_t, kSlots> counts_{};
  std::int64_t lastSlot_ = 0;
};

}  // namespace korvel::webhost
