// An IPv4 network in memory: UDP sockets bound to made-up addresses, with
// datagrams queued from one to the other at once. Tests look at what was
// sent, drop what they choose, and put in datagrams of their own.
// waitReadable waits as the real one does, so the network thread can run
// against it too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sockets.h"

namespace korvel::sim {

struct Datagram {
  platform::Ipv4Endpoint from;
  platform::Ipv4Endpoint to;
  std::vector<std::uint8_t> bytes;
};

class SimNetwork final : public platform::Sockets {
 public:
  // The machine's own addresses; loopback always counts as one.
  std::vector<std::uint32_t> addresses;

  platform::SocketHandle openUdp(platform::Ipv4Endpoint local, platform::SocketError& error) override;
  void close(platform::SocketHandle socket) override;
  platform::Ipv4Endpoint localEndpoint(platform::SocketHandle socket) override;
  bool sendTo(platform::SocketHandle socket, platform::Ipv4Endpoint to, const std::uint8_t* data,
              std::size_t length) override;
  platform::ReceiveResult receiveFrom(platform::SocketHandle socket, std::uint8_t* buffer,
                                      std::size_t capacity) override;
  bool waitReadable(const platform::SocketHandle* sockets, std::size_t count, std::uint32_t timeoutUs,
                    bool* readable) override;
  std::vector<platform::LocalAddress> localAddresses() override;

  // A datagram from anywhere to whoever is bound there.
  void inject(platform::Ipv4Endpoint from, platform::Ipv4Endpoint to, std::vector<std::uint8_t> bytes);
  // Datagrams for which this says true are lost on the way.
  void setLoss(std::function<bool(const Datagram&)> lose);
  // Everything sent so far, lost ones included.
  std::vector<Datagram> sent();
  void clearSent();
  std::size_t openSockets();

 private:
  struct Socket {
    platform::Ipv4Endpoint local;
    std::deque<Datagram> queue;
  };
  bool deliverLocked(Datagram d);

  std::mutex lock_;
  std::condition_variable arrived_;
  std::map<platform::SocketHandle, Socket> sockets_;
  platform::SocketHandle next_ = 100;
  std::uint16_t nextFreePort_ = 40000;
  std::vector<Datagram> sent_;
  std::function<bool(const Datagram&)> lose_;
};

// Installs a SimNetwork for the life of the object.
class ScopedSimNetwork {
 public:
  ScopedSimNetwork() : scope_(network) {}
  SimNetwork network;

 private:
  platform::ScopedFacility<platform::Sockets> scope_;
};

}  // namespace korvel::sim
