/*
 * Holds the shared references that keep port records alive, in an open and a retired list with a
 * lock each, and the count of handled service restarts. A record joins the open list once its
 * connection is up and leaves it at close; the retired list only grows.
 */
#include "portengines/wms/wms_port_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace korvel::wms {

namespace {

std::mutex& wmsPortsLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<WPort>>& wmsPorts() {
  static std::vector<std::shared_ptr<WPort>> ports;
  return ports;
}

std::mutex& retiredLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<WPort>>& retiredPorts() {
  static std::vector<std::shared_ptr<WPort>> ports;
  return ports;
}

}  // namespace

std::atomic<std::uint32_t>& serviceGeneration() {
  static std::atomic<std::uint32_t> generation{0};
  return generation;
}

bool joinOpenPorts(const std::shared_ptr<WPort>& port) {
  std::lock_guard lock(wmsPortsLock());
  // Compared under the lock that advancing also takes: a record made at count 3 is refused once
  // the count is 4, because the copy for the lost reports was taken without it.
  if (port->generation != serviceGeneration().load()) return false;
  wmsPorts().push_back(port);
  return true;
}

std::shared_ptr<WPort> leaveOpenPorts(WPort* port) {
  std::lock_guard lock(wmsPortsLock());
  auto& ports = wmsPorts();
  auto it = std::find_if(ports.begin(), ports.end(), [port](const auto& p) { return p.get() == port; });
  if (it == ports.end()) return nullptr;
  // Moved out before the erase, so the caller holds what may be the last reference.
  std::shared_ptr<WPort> record = std::move(*it);
  ports.erase(it);
  return record;
}

void retirePort(std::shared_ptr<WPort> port) {
  std::lock_guard lock(retiredLock());
  retiredPorts().push_back(std::move(port));
}

std::vector<std::shared_ptr<WPort>> advanceServiceGeneration() {
  std::lock_guard lock(wmsPortsLock());
  serviceGeneration().fetch_add(1);
  // Returned as a copy, so the watch reports without holding the lock.
  return wmsPorts();
}

}  // namespace korvel::wms
