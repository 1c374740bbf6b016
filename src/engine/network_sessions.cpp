// A port's network session follows its settings: on while the port is
// enabled and its network is on, stopped otherwise. The session does not
// depend on the port engine: with no engine running, what the network
// sends still passes through the port's message path to the others.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/trace.h"
#include "network/network_config.h"
#include "network/session.h"
#include "traffic/message_path.h"

namespace korvel {

namespace {

std::u16string notAnAddressText(const std::u16string& text) {
  return u"\u201C" + text + u"\u201D isn't an IPv4 address such as 192.168.1.20.";
}

// The addresses of a list; false with the reason at the first that is none.
bool addressesOf(const std::vector<std::u16string>& texts, std::vector<std::uint32_t>& out, std::u16string& errOut) {
  for (const std::u16string& text : texts) {
    const auto address = network::parseIpv4(text);
    if (!address) {
      errOut = notAnAddressText(text);
      return false;
    }
    out.push_back(*address);
  }
  return true;
}

// The settings in the form the session takes; false with the reason when
// one of the addresses is not one.
bool sessionSettings(const network::NetworkConfig& config, const std::u16string& portName,
                     network::SessionSettings& out, std::u16string& errOut) {
  out = {};
  out.name = config.name.empty() ? portName : config.name;
  out.port = config.port;
  out.allowLocal = config.allowLocal;
  std::vector<std::u16string> hosts;
  for (const network::RemoteSession& remote : config.connect) hosts.push_back(remote.host);
  std::vector<std::uint32_t> connect;
  if (!addressesOf(config.bind, out.bind, errOut) || !addressesOf(config.allow, out.allow, errOut) ||
      !addressesOf(hosts, connect, errOut)) {
    return false;
  }
  for (std::size_t i = 0; i < connect.size(); ++i) out.connect.push_back({connect[i], config.connect[i].port});
  return true;
}

}  // namespace

bool Engine::setNetwork(std::int32_t id, const network::NetworkConfig& config, std::u16string& errOut,
                        bool keepUnusable) {
  std::lock_guard op(opLock);
  auto port = findPort(id);
  if (!port) return false;
  if (!keepUnusable) {
    network::SessionSettings checked;
    if (config.port == 0 || config.port == 65535) {
      errOut = u"Choose a UDP port from 1 to 65534.";
      return false;
    }
    if (config.connect.size() > network::kMaxParticipants) {
      errOut = u"A session takes at most 16 participants.";
      return false;
    }
    if (!sessionSettings(config, u"", checked, errOut)) return false;
  }
  {
    std::lock_guard guard(port->lock);
    port->config.network = config;
  }
  return applyNetwork(port, errOut);
}

bool Engine::applyNetwork(const std::shared_ptr<Port>& port, std::u16string& errOut) {
  network::NetworkConfig config;
  std::u16string name;
  bool enabled;
  std::shared_ptr<network::Session> session;
  network::NetworkConfig started;
  {
    std::lock_guard guard(port->lock);
    config = port->config.network;
    name = port->config.name;
    enabled = port->config.enabled;
    session = port->session;
    started = port->sessionStarted;
  }
  auto failed = [&](std::u16string why) {
    std::lock_guard guard(port->lock);
    port->networkError = why;
    errOut = std::move(why);
    return false;
  };
  {
    std::lock_guard guard(port->lock);
    port->networkError.clear();
  }
  if (!enabled || !config.on) {
    if (session) stopSession(port);
    return true;
  }
  network::SessionSettings settings;
  std::u16string why;
  if (!sessionSettings(config, name, settings, why)) {
    if (session) stopSession(port);
    return failed(why);
  }
  const bool listening = session && !session->sockets().empty();
  if (listening && started.port == config.port && started.bind == config.bind) {
    session->configure(std::move(settings));
    std::lock_guard guard(port->lock);
    port->sessionStarted = config;
    return true;
  }
  if (session) stopSession(port);

  traceLine("network: starting a session");
  auto link = std::make_unique<PortLink>(PortLink{this, port});
  auto fresh = std::make_shared<network::Session>(std::move(settings), &networkReceiveCallback, link.get());
  if (!fresh->open(network.now())) return failed(fresh->status().error);
  {
    std::lock_guard guard(port->handleLock);
    port->networked.store(true);
    port->netOut = &fresh->outbox();
    port->netLink = std::move(link);
  }
  {
    std::lock_guard guard(port->lock);
    port->session = fresh;
    port->sessionStarted = config;
  }
  network.add(std::move(fresh));
  return true;
}

void Engine::stopSession(const std::shared_ptr<Port>& port) {
  std::unique_ptr<PortLink> link;
  {
    // First, so that nothing is handed to the session any more.
    std::lock_guard guard(port->handleLock);
    port->netOut = nullptr;
    link = std::move(port->netLink);
  }
  std::shared_ptr<network::Session> session;
  {
    std::lock_guard guard(port->lock);
    session = std::move(port->session);
    port->sessionStarted = {};
  }
  if (session) {
    traceLine("network: stopping a session");
    network.remove(session);
    session->close();
    port->networked.store(false);
  }
  // Only now: until the thread let go of the session it could deliver.
  link.reset();
}

void Engine::stopNetwork() {
  std::lock_guard op(opLock);
  for (const auto& port : snapshotPorts()) stopSession(port);
  network.stop();
}

}  // namespace korvel
