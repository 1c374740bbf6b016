// Datagrams from the network into a session that has accepted one
// participant: session commands and RTP MIDI packets with journals, from
// that participant and from strangers, on both ports. Every message the
// session hands to its port must be one whole MIDI 1.0 message.
//
// The input is a run of records: one byte of flags (bit 0: to the control
// port; bit 1: from a stranger; the rest: milliseconds to let pass first),
// two bytes of length, then the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "network/rtp_midi.h"
#include "network/session.h"
#include "sim/sim_network.h"
#include "whole_message.h"

namespace {

constexpr std::uint32_t kHere = 0x0A000001;
constexpr std::uint32_t kPeer = 0x0A000002;
constexpr std::uint32_t kStranger = 0x0A000003;
constexpr std::uint16_t kPort = 5004;

void check(void*, std::uint32_t, const std::uint8_t* bytes, std::uint32_t length) {
  abortUnlessWholeMessage(bytes, length, korvel::network::Session::kMaxSysexBytes);
}

std::vector<std::uint8_t> invitation() {
  korvel::network::SessionCommand c;
  c.kind = korvel::network::CommandKind::Invitation;
  c.token = 1;
  c.ssrc = 2;
  c.name = "peer";
  return korvel::network::writeSessionCommand(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvel;
  sim::ScopedSimNetwork scope;
  scope.network.addresses = {kHere};
  network::SessionSettings settings;
  settings.name = u"fuzz";
  settings.port = kPort;
  settings.bind = {kHere};
  settings.allow = {kPeer};
  network::Session session(settings, check, nullptr, 1);
  std::uint64_t now = 1000000;
  if (!session.open(now)) std::abort();
  const platform::Ipv4Endpoint peerControl{kPeer, 6000}, peerData{kPeer, 6001};
  scope.network.inject(peerControl, {kHere, kPort}, invitation());
  session.pump(now);
  scope.network.inject(peerData, {kHere, kPort + 1}, invitation());
  session.pump(now);

  std::size_t at = 0;
  while (size - at >= 3) {
    const std::uint8_t flags = data[at];
    const std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
    at += 3;
    const std::size_t n = length < size - at ? length : size - at;
    const bool control = (flags & 1) != 0;
    const std::uint32_t from = (flags & 2) != 0 ? kStranger : kPeer;
    now += 1000u * (flags >> 2);
    scope.network.inject({from, static_cast<std::uint16_t>(control ? 6000 : 6001)},
                         {kHere, static_cast<std::uint16_t>(control ? kPort : kPort + 1)},
                         std::vector<std::uint8_t>(data + at, data + at + n));
    session.pump(now);
    at += n;
  }
  // The timers run out over a long silence too.
  session.pump(now + 200000000);
  return 0;
}
