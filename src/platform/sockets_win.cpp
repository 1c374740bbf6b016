/*
 * Provides non-blocking IPv4 UDP over Winsock, plus the list of local addresses from the IP helper
 * library. Winsock is started by the constructor, before any socket can be opened, and a failed
 * start shows up as an error from openUdp. Sockets then pass through waitReadable and receiveFrom
 * until close. Endpoints hold host byte order, and the conversion happens where a sockaddr_in is
 * filled or read. winsock2.h has to come before windows.h, which may otherwise pull in the older,
 * conflicting winsock.h.
 */
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#include <mmsystem.h>
#include <ws2tcpip.h>

#include <atomic>
#include <memory>

#include "platform/sockets.h"

namespace korvel::platform {

namespace {

// 1,048,576 bytes, as a request only: openUdp ignores a refusal.
constexpr int kReceiveBufferBytes = 1 << 20;
// Sizes the array on the stack in waitReadable. Sockets from index 256 on are not polled but
// reported as readable.
constexpr std::size_t kMaxWaited = 256;
// Without this, a datagram to a port where nobody listens makes the next
// receive on the same socket fail with a connection reset.
constexpr DWORD kUdpConnReset = _WSAIOW(IOC_VENDOR, 12);

sockaddr_in toSockaddr(Ipv4Endpoint endpoint) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(endpoint.port);
  a.sin_addr.s_addr = htonl(endpoint.address);
  return a;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& a) { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }

class WindowsSockets final : public Sockets {
 public:
  WindowsSockets() {
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WindowsSockets() override {
    if (started_) ::WSACleanup();
  }

  SocketHandle openUdp(Ipv4Endpoint local, SocketError& error) override {
    error = SocketError::None;
    // The flag keeps child processes from inheriting the socket, which would hold the port after
    // it is closed here.
    const SOCKET s = started_ ? ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
                              : INVALID_SOCKET;
    if (s == INVALID_SOCKET) {
      error = SocketError::Other;
      return kNoSocket;
    }
    // No other program may take the same port beside us.
    BOOL exclusive = TRUE;
    (void)::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    int size = kReceiveBufferBytes;
    (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    // FALSE switches the reset reports off.
    BOOL report = FALSE;
    DWORD returned = 0;
    (void)::WSAIoctl(s, kUdpConnReset, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    u_long nonBlocking = 1;
    const sockaddr_in a = toSockaddr(local);
    // The exclusive option has to be set before the bind to take effect, and a socket that cannot
    // be made non-blocking is given up, since receiveFrom must not wait.
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
      // Read before closesocket, which may replace the thread's last error.
      const int code = ::WSAGetLastError();
      ::closesocket(s);
      // Windows answers WSAEACCES when another socket holds the port exclusively, so that also
      // means the port is taken.
      error = code == WSAEADDRINUSE || code == WSAEACCES ? SocketError::AddressInUse
              : code == WSAEADDRNOTAVAIL                 ? SocketError::AddressNotAvailable
                                                         : SocketError::Other;
      return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
  }

  void close(SocketHandle socket) override {
    if (socket != kNoSocket) ::closesocket(static_cast<SOCKET>(socket));
  }

  Ipv4Endpoint localEndpoint(SocketHandle socket) override {
    sockaddr_in a{};
    int size = sizeof a;
    // Tells the chosen port after a bind to port 0; a failure gives address 0 and port 0.
    if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&a), &size) != 0) return {};
    return fromSockaddr(a);
  }

  bool sendTo(SocketHandle socket, Ipv4Endpoint to, const std::uint8_t* data, std::size_t length) override {
    const sockaddr_in a = toSockaddr(to);
    const int sent = ::sendto(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(data),
                              static_cast<int>(length), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // SOCKET_ERROR is -1 and matches no valid length, so a full send buffer also ends up as false.
    return sent == static_cast<int>(length);
  }

  ReceiveResult receiveFrom(SocketHandle socket, std::uint8_t* buffer, std::size_t capacity) override {
    ReceiveResult r;
    sockaddr_in a{};
    int size = sizeof a;
    const int got = ::recvfrom(static_cast<SOCKET>(socket), reinterpret_cast<char*>(buffer), static_cast<int>(capacity),
                               0, reinterpret_cast<sockaddr*>(&a), &size);
    if (got == SOCKET_ERROR) {
      const int code = ::WSAGetLastError();
      // Winsock treats a datagram longer than the buffer as an error, yet stores what fits and
      // fills in the sender. With a capacity of 1500, one of 2000 bytes gives length 1500 and
      // truncated.
      if (code == WSAEMSGSIZE) {
        // The buffer holds the datagram's first part; the rest is gone.
        r.status = ReceiveResult::Status::Datagram;
        r.truncated = true;
        r.length = capacity;
        r.from = fromSockaddr(a);
        return r;
      }
      // A reset only tells that an earlier datagram found no listener. The socket itself is still
      // good, so it must not count as Failed.
      r.status = code == WSAEWOULDBLOCK || code == WSAECONNRESET ? ReceiveResult::Status::Nothing
                                                                 : ReceiveResult::Status::Failed;
      return r;
    }
    r.status = ReceiveResult::Status::Datagram;
    // This can be 0, for an empty datagram.
    r.length = static_cast<std::size_t>(got);
    r.from = fromSockaddr(a);
    return r;
  }

  bool waitReadable(const SocketHandle* sockets, std::size_t count, std::uint32_t timeoutUs, bool* readable) override {
    // Waits of a millisecond need the system timer at its finest; the
    // setting holds for this process only and lasts until it ends.
    if (!fineTimer_.exchange(true)) ::timeBeginPeriod(1);
    WSAPOLLFD fds[kMaxWaited];
    const std::size_t waited = count < kMaxWaited ? count : kMaxWaited;
    for (std::size_t i = 0; i < waited; ++i) fds[i] = WSAPOLLFD{static_cast<SOCKET>(sockets[i]), POLLRDNORM, 0};
    // Rounding up turns 1500 into 2 and 400 into 1. Rounding down would turn 400 into 0, and a
    // caller waiting in a loop would spin.
    const int ms = static_cast<int>((timeoutUs + 999) / 1000);
    // WSAPoll rejects an empty set, so the time is slept away instead. There are no entries in
    // readable to set in this case.
    if (waited == 0) {
      ::Sleep(static_cast<DWORD>(ms));
      return true;
    }
    const int n = ::WSAPoll(fds, static_cast<ULONG>(waited), ms);
    // Errors and hang-ups count as readable too, so that receiveFrom finds them. After a failed
    // poll every entry is set.
    for (std::size_t i = 0; i < count; ++i) readable[i] = n == SOCKET_ERROR || i >= waited || fds[i].revents != 0;
    return n != SOCKET_ERROR;
  }

  std::vector<LocalAddress> localAddresses() override {
    std::vector<LocalAddress> out;
    // A first guess; when it is too small, the call stores the size it needs here for the next
    // attempt.
    ULONG size = 16 * 1024;
    std::unique_ptr<std::uint8_t[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The starting value of result lets the first pass run. Further passes are needed because
    // adapters can be added between two calls, and the limit keeps this from going on forever.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
      buffer = std::make_unique<std::uint8_t[]>(size);
      result =
          ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    // Also taken when the buffer was still too small after the third attempt; the list is then
    // empty.
    if (result != NO_ERROR) return out;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter != nullptr;
         adapter = adapter->Next) {
      if (adapter->OperStatus != IfOperStatusUp) continue;
      const std::u16string name =
          adapter->FriendlyName != nullptr ? reinterpret_cast<const char16_t*>(adapter->FriendlyName) : u"";
      // An adapter can have several addresses, and each becomes an entry with the same name.
      for (auto* u = adapter->FirstUnicastAddress; u != nullptr; u = u->Next) {
        const sockaddr* sa = u->Address.lpSockaddr;
        if (sa == nullptr || sa->sa_family != AF_INET) continue;
        out.push_back({name, ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr)});
      }
    }
    return out;
  }

 private:
  // Stays false when WSAStartup failed; the destructor then skips WSACleanup, which must match a
  // successful start.
  bool started_ = false;
  // Atomic so that of several threads waiting for the first time, just one calls timeBeginPeriod.
  std::atomic<bool> fineTimer_{false};
};

}  // namespace

template <>
Sockets& realFacility<Sockets>() {
  // Built on the first request, so Winsock starts then; the language makes threads that arrive
  // meanwhile wait for the constructor.
  static WindowsSockets sockets;
  return sockets;
}

}  // namespace korvel::platform
