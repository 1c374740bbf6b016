// What a port stores about its network session, and the IPv4 address
// text it is written in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::network {

inline constexpr std::uint16_t kDefaultControlPort = 5004;

struct RemoteSession {
  std::u16string host;  // an IPv4 address, "192.168.1.20"
  std::uint16_t port = kDefaultControlPort;
  friend bool operator==(const RemoteSession&, const RemoteSession&) = default;
};

struct NetworkConfig {
  bool on = false;
  std::u16string name;                       // the session's name; empty: the port's name
  std::uint16_t port = kDefaultControlPort;  // the control port; data goes to the next one
  std::vector<std::u16string> bind;          // local addresses to listen on; empty: all
  bool allowLocal = false;                   // anyone on the local network, not just the list
  std::vector<std::u16string> allow;         // addresses allowed beside those connected to
  std::vector<RemoteSession> connect;        // sessions this one invites and keeps
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;
};

// An address in host byte order from dotted text; nothing for anything
// else (names, IPv6, stray characters, parts above 255).
std::optional<std::uint32_t> parseIpv4(std::u16string_view text);
std::u16string formatIpv4(std::uint32_t address);
// "192.168.1.20:5004".
std::u16string formatEndpoint(std::uint32_t address, std::uint16_t port);
// Private, link-local and loopback ranges: the machines of the local network.
bool isLocalNetwork(std::uint32_t address);

}  // namespace korvel::network
