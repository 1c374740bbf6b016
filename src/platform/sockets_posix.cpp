/*
 * Provides non-blocking IPv4 UDP over the POSIX socket calls. The descriptor made by openUdp is
 * itself the SocketHandle and stays valid until close; between the two, waitReadable marks the
 * sockets worth reading and receiveFrom takes one datagram per call. Addresses and ports are in
 * host byte order everywhere except inside sockaddr_in, so they are swapped on the way in and out.
 * The class has no members; all socket state is kept by the system.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "platform/sockets.h"
#include "platform/text.h"

namespace korvel::platform {

namespace {

// Enough for a burst of a few thousand small packets while the network
// thread is descheduled; the system may grant less.
constexpr int kReceiveBufferBytes = 1 << 20;
// Sockets waited on at once; a session has two per address it listens on.
constexpr std::size_t kMaxWaited = 256;

sockaddr_in toSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(endpoint.port);
  a.sin_addr.s_addr = htonl(endpoint.address);
  return a;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

class PosixSockets final : public Sockets {
 public:
  SocketHandle openUdp(Ipv4Endpoint local, SocketError& error) override {
    error = SocketError::None;
    // Setting both flags at creation leaves no moment in which a program started by another thread
    // could inherit the descriptor.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = SocketError::Other;
      return kNoSocket;
    }
    // The result is ignored on purpose: with a smaller buffer the socket still works.
    int size = kReceiveBufferBytes;
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    const sockaddr_in a = toSockaddr(local);
    // No address reuse option is set, so a port that is already taken makes this fail.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      // Saved first, because close may overwrite errno.
      const int code = errno;
      ::close(fd);
      error = code == EADDRINUSE      ? SocketError::AddressInUse
              : code == EADDRNOTAVAIL ? SocketError::AddressNotAvailable
                                      : SocketError::Other;
      return kNoSocket;
    }
    return fd;
  }

  void close(SocketHandle socket) override {
    // Accepting kNoSocket lets a caller close the result of a failed openUdp.
    if (socket != kNoSocket) ::close(static_cast<int>(socket));
  }

  Ipv4Endpoint localEndpoint(SocketHandle socket) override {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    // After binding to port 0 this tells which port the system chose. A failure gives address 0
    // and port 0.
    if (::getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
    return fromSockaddr(a);
  }

  bool sendTo(SocketHandle socket, Ipv4Endpoint to, const std::uint8_t* data, std::size_t length) override {
    const sockaddr_in a = toSockaddr(to);
    ssize_t sent;
    // An interrupted call has sent nothing, so repeating it cannot send the datagram twice.
    do {
      sent = ::sendto(static_cast<int>(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a),
                      sizeof a);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(length);
  }

  ReceiveResult receiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity) override {
    ReceiveResult r;
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ssize_t got;
    do {
      got = ::recvfrom(static_cast<int>(socket), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&a), &size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      r.status =
          errno == EAGAIN || errno == EWOULDBLOCK ? ReceiveResult::Status::Nothing : ReceiveResult::Status::Failed;
      return r;
    }
    // A result of 0 is an empty datagram, not the end of a stream.
    r.status = ReceiveResult::Status::Datagram;
    // With MSG_TRUNC the result is the datagram's real length.
    r.truncated = static_cast<std::size_t>(got) > capacity;
    // With a capacity of 1500 and a datagram of 2000 bytes, got is 2000, length is 1500 and the
    // last 500 bytes are lost.
    r.length = r.truncated ? capacity : static_cast<std::size_t>(got);
    r.from = fromSockaddr(a);
    return r;
  }

  bool waitReadable(const SocketHandle* sockets, std::size_t count, std::uint32_t timeoutUs, bool* readable) override {
    pollfd fds[kMaxWaited];
    const std::size_t waited = count < kMaxWaited ? count : kMaxWaited;
    for (std::size_t i = 0; i < waited; ++i) fds[i] = pollfd{static_cast<int>(sockets[i]), POLLIN, 0};
#if defined(__linux__)
    // The wait keeps its microseconds here: 1500 gives 0 s and 1,500,000 ns.
    const timespec wait{static_cast<time_t>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000) * 1000};
    const int n = ::ppoll(fds, waited, &wait, nullptr);
#else
    // Rounds up to whole milliseconds: 1500 becomes 2, 1 becomes 1 and 0 stays 0.
    const int n = ::poll(fds, waited, static_cast<int>((timeoutUs + 999) / 1000));
#endif
    // Any event counts, errors included, so that the next read reports them. Sockets beyond
    // kMaxWaited are marked without being polled; as reads do not block, a needless one just finds
    // Nothing.
    for (std::size_t i = 0; i < count; ++i) readable[i] = n < 0 || i >= waited || fds[i].revents != 0;
    // A signal ends the wait early but is no failure, although all entries are then set.
    return n >= 0 || errno == EINTR;
  }

  std::vector<LocalAddress> localAddresses() override {
    std::vector<LocalAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // Interfaces without an address have a null ifa_addr. The list has one entry per address, so
      // the same name can appear more than once.
      if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      out.push_back({utf8ToUtf16(i->ifa_name != nullptr ? i->ifa_name : ""), ntohl(a->sin_addr.s_addr)});
    }
    ::freeifaddrs(list);
    return out;
  }
};

}  // namespace

template <>
Sockets& realFacility<Sockets>() {
  static PosixSockets sockets;
  return sockets;
}

}  // namespace korvel::platform
