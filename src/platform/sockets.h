// UDP sockets over IPv4, the way network sessions use them: bound to one
// local address and port, never blocking, read and written one datagram at a
// time, and a wait for any of several to become readable. Also the
// machine's own IPv4 addresses, for the choice of where to listen. Tests put
// an in-memory network in its place (tests/sim).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace korvel::platform {

// An IPv4 address and a UDP port, both in host byte order.
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

inline constexpr std::uint32_t kAnyAddress = 0;                // 0.0.0.0
inline constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

enum class SocketError : std::uint8_t {
  None,
  AddressInUse,         // another socket has the port
  AddressNotAvailable,  // the address is not one of this machine's
  Other,
};

struct LocalAddress {
  std::u16string name;  // the interface's name as the system shows it
  std::uint32_t address = 0;
};

struct ReceiveResult {
  enum class Status : std::uint8_t { Datagram, Nothing, Failed } status = Status::Nothing;
  std::size_t length = 0;  // bytes stored (at most the buffer's size)
  bool truncated = false;  // the datagram was longer than the buffer
  Ipv4Endpoint from;
};

class Sockets {
 public:
  virtual ~Sockets() = default;
  // A non-blocking UDP socket bound to the endpoint (address kAnyAddress for
  // every interface; port 0 for any free port). kNoSocket with `error` set
  // when it cannot be had. Never shares a port another socket holds.
  virtual SocketHandle openUdp(Ipv4Endpoint local, SocketError& error) = 0;
  virtual void close(SocketHandle socket) = 0;
  // The address and port the socket is bound to.
  virtual Ipv4Endpoint localEndpoint(SocketHandle socket) = 0;
  // Sends one datagram; false when the system refused it (a full send
  // buffer counts as refused: the datagram is gone).
  virtual bool sendTo(SocketHandle socket, Ipv4Endpoint to, const std::uint8_t* data, std::size_t length) = 0;
  // Takes the next datagram waiting on the socket, if any, without waiting.
  virtual ReceiveResult receiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity) = 0;
  // Waits until at least one of the sockets has a datagram or the time has
  // passed, and sets readable[i] for each socket that has one (or failed,
  // so that reading it finds out). Where the system counts only whole
  // milliseconds, the wait is rounded up to them. Returns false when the
  // wait itself failed; then every entry is set.
  virtual bool waitReadable(const SocketHandle* sockets, std::size_t count, std::uint32_t timeoutUs,
                            bool* readable) = 0;
  // The machine's IPv4 addresses that are up, loopback included.
  virtual std::vector<LocalAddress> localAddresses() = 0;
};

template <>
Sockets& realFacility<Sockets>();

inline Sockets& sockets() { return facility<Sockets>(); }

}  // namespace korvel::platform
