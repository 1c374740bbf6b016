#include "sim/sim_network.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace korvel::sim {

using platform::Ipv4Endpoint;

namespace {

bool isLoopback(std::uint32_t address) { return (address >> 24) == 127; }

}  // namespace

platform::SocketHandle SimNetwork::openUdp(Ipv4Endpoint local, platform::SocketError& error) {
  std::lock_guard lock(lock_);
  error = platform::SocketError::None;
  if (local.address != platform::kAnyAddress && !isLoopback(local.address) &&
      std::find(addresses.begin(), addresses.end(), local.address) == addresses.end()) {
    error = platform::SocketError::AddressNotAvailable;
    return platform::kNoSocket;
  }
  if (local.port == 0) local.port = nextFreePort_++;
  for (const auto& [handle, s] : sockets_) {
    const bool overlap = s.local.address == local.address || s.local.address == platform::kAnyAddress ||
                         local.address == platform::kAnyAddress;
    if (s.local.port == local.port && overlap) {
      error = platform::SocketError::AddressInUse;
      return platform::kNoSocket;
    }
  }
  const platform::SocketHandle handle = next_++;
  sockets_[handle].local = local;
  return handle;
}

void SimNetwork::close(platform::SocketHandle socket) {
  std::lock_guard lock(lock_);
  sockets_.erase(socket);
}

Ipv4Endpoint SimNetwork::localEndpoint(platform::SocketHandle socket) {
  std::lock_guard lock(lock_);
  auto it = sockets_.find(socket);
  return it == sockets_.end() ? Ipv4Endpoint{} : it->second.local;
}

bool SimNetwork::deliverLocked(Datagram d) {
  sent_.push_back(d);
  if (lose_ && lose_(d)) return true;
  for (auto& [handle, s] : sockets_) {
    if (s.local.port != d.to.port) continue;
    if (s.local.address != d.to.address && s.local.address != platform::kAnyAddress) continue;
    s.queue.push_back(std::move(d));
    arrived_.notify_all();
    return true;
  }
  return true;  // like UDP: nobody there, nobody told
}

bool SimNetwork::sendTo(platform::SocketHandle socket, Ipv4Endpoint to, const std::uint8_t* data, std::size_t length) {
  std::lock_guard lock(lock_);
  auto it = sockets_.find(socket);
  if (it == sockets_.end()) return false;
  Ipv4Endpoint from = it->second.local;
  // A socket on every interface answers from the address it was reached at.
  if (from.address == platform::kAnyAddress)
    from.address = isLoopback(to.address) ? to.address : platform::kLoopbackAddress;
  return deliverLocked(Datagram{from, to, std::vector<std::uint8_t>(data, data + length)});
}

platform::ReceiveResult SimNetwork::receiveFrom(platform::SocketHandle socket, std::uint8_t* buffer,
                                                std::size_t capacity) {
  std::lock_guard lock(lock_);
  platform::ReceiveResult r;
  auto it = sockets_.find(socket);
  if (it == sockets_.end()) {
    r.status = platform::ReceiveResult::Status::Failed;
    return r;
  }
  if (it->second.queue.empty()) return r;
  Datagram d = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  r.status = platform::ReceiveResult::Status::Datagram;
  r.truncated = d.bytes.size() > capacity;
  r.length = std::min(d.bytes.size(), capacity);
  if (r.length > 0) std::memcpy(buffer, d.bytes.data(), r.length);  // an empty datagram has no bytes to copy
  r.from = d.from;
  return r;
}

bool SimNetwork::waitReadable(const platform::SocketHandle* sockets, std::size_t count, std::uint32_t timeoutUs,
                              bool* readable) {
  std::unique_lock lock(lock_);
  const auto ready = [&] {
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      auto it = sockets_.find(sockets[i]);
      readable[i] = it == sockets_.end() || !it->second.queue.empty();
      any = any || readable[i];
    }
    return any;
  };
  arrived_.wait_for(lock, std::chrono::microseconds(timeoutUs), ready);
  ready();
  return true;
}

std::vector<platform::LocalAddress> SimNetwork::localAddresses() {
  std::lock_guard lock(lock_);
  std::vector<platform::LocalAddress> out{{u"lo", platform::kLoopbackAddress}};
  for (std::uint32_t a : addresses) out.push_back({u"sim", a});
  return out;
}

void SimNetwork::inject(Ipv4Endpoint from, Ipv4Endpoint to, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(lock_);
  deliverLocked(Datagram{from, to, std::move(bytes)});
}

void SimNetwork::setLoss(std::function<bool(const Datagram&)> lose) {
  std::lock_guard lock(lock_);
  lose_ = std::move(lose);
}

std::vector<Datagram> SimNetwork::sent() {
  std::lock_guard lock(lock_);
  return sent_;
}

void SimNetwork::clearSent() {
  std::lock_guard lock(lock_);
  sent_.clear();
}

std::size_t SimNetwork::openSockets() {
  std::lock_guard lock(lock_);
  return sockets_.size();
}

}  // namespace korvel::sim
