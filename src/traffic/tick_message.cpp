/*
 * Writes the engine's present state as one JSON object: health, ports, monitor log, devices,
 * notices and port engine. The builder collects each part as a copy and hands it to helpers that
 * append to the same string, so the order of the calls is the order of the members. Only the log
 * takes another way, through raw pointers into a scratch buffer that is sized before the first
 * entry is written. Building a tick empties the monitor log, so a text that is thrown away takes
 * its entries with it.
 */
#include "traffic/tick_message.h"

#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/notices.h"
#include "base/request_flags.h"
#include "network/network_json.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/port_stats.h"

namespace korvel {

using namespace std::string_view_literals;

namespace {

// The log is most of a busy tick (1500 entries of four to seven numbers),
// so it is written through a pointer into a scratch buffer and appended to
// the tick in one piece.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the decimal digits at `at`, with no terminating zero, and returns the place after the
// last one. Nothing checks the room: the caller must have up to 20 units free, the length of the
// largest 64-bit value. Digits come out lowest first, so they are laid down from the right end of
// a local buffer and then copied forward.
char16_t* putUint(char16_t* at, std::uint64_t value) {
  char16_t digits[20];
  char16_t* end = digits + 20;
  char16_t* p = end;
  // Two digits a round, each pair found in the table at twice its value. 12345 takes "45" from
  // index 90 and leaves 123, then "23" from index 46 and leaves 1 for the step below.
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    *--p = static_cast<char16_t>(kDigitPairs[pair + 1]);
    *--p = static_cast<char16_t>(kDigitPairs[pair]);
  }
  // What is left is 0 to 99. A single digit does not go through the table, which would give 7 a
  // leading zero, and a value of 0 still writes its "0".
  if (value >= 10) {
    const unsigned pair = static_cast<unsigned>(value) * 2;
    *--p = static_cast<char16_t>(kDigitPairs[pair + 1]);
    *--p = static_cast<char16_t>(kDigitPairs[pair]);
  } else {
    *--p = static_cast<char16_t>(u'0' + value);
  }
  while (p != end) *at++ = *p++;
  return at;
}

char16_t* putInt(char16_t* at, std::int64_t value) {
  if (value < 0) {
    *at++ = u'-';
    // Negated as unsigned, because the smallest 64-bit number has no positive counterpart and
    // negating it as signed would overflow. For -5 the cast gives 2^64 - 5, and 0 minus that wraps
    // round to 5.
    return putUint(at, 0 - static_cast<std::uint64_t>(value));
  }
  return putUint(at, static_cast<std::uint64_t>(value));
}

// Room for one entry: "[", time, ",", id, ",", kind, four ",word", "]" and
// the separator before it.
constexpr std::size_t kMaxEntryUnits = 1 + 20 + 1 + 11 + 1 + 3 + 4 * 11 + 1 + 1;

// Writes an array read by position: time, id, kind, then the words. Time 1500, id 2, kind 0 and
// the single word 7 become [1500,2,0,7]. The comma between entries is the caller's, though
// kMaxEntryUnits counts it.
char16_t* putEntry(char16_t* at, const MonitorEntry& e) {
  *at++ = u'[';
  at = putUint(at, e.timeUs);
  *at++ = u',';
  at = putInt(at, e.id);
  *at++ = u',';
  at = putUint(at, e.kind);
  // MonitorLog::push(const MonitorEntry&) stores the count as given, so it is capped here: a
  // larger one would read past words[4] and overrun the room reckoned for an entry.
  const int count = e.count > 4 ? 4 : e.count;
  for (int w = 0; w < count; ++w) {
    *at++ = u',';
    at = putUint(at, e.words[w]);
  }
  *at++ = u']';
  return at;
}

// A state without a case of its own reads as "inviting". The caller puts the text between quotes
// unescaped, so it must hold no quote or backslash.
const char16_t* stateText(network::ParticipantState state) {
  switch (state) {
    case network::ParticipantState::Connected: return u"connected";
    case network::ParticipantState::Refused: return u"refused";
    case network::ParticipantState::Waiting: return u"waiting";
    default: return u"inviting";
  }
}

// The port's network settings, then what its session does: whether it
// listens and on which control port, its error, its counters and its
// participants.
void appendNetwork(std::u16string& out, const PortStats& p) {
  // Starts with a comma, so it can only follow another member of an object still open.
  out.append(u",\"net\":{"sv);
  network::appendNetworkMembers(out, p.config.network);
  // Stands in for a port without a session, so that the same members are written with their
  // default values. It must live as long as `s`, which may refer to it.
  const network::SessionStatus none;
  const network::SessionStatus& s = p.session ? *p.session : none;
  out.append(u",\"listening\":"sv);
  appendBool(out, s.listening);
  out.append(u",\"using\":"sv);
  appendUint(out, s.port);
  out.append(u",\"err\":"sv);
  // The port's own network error goes first; the session's is shown only when the port has none.
  appendJsonString(out, p.networkError.empty() ? s.error : p.networkError);
  out.append(u",\"malformed\":"sv);
  appendUint(out, s.malformed);
  out.append(u",\"refused\":"sv);
  appendUint(out, s.refused);
  out.append(u",\"dropped\":"sv);
  appendUint(out, s.outboxDropped);
  out.append(u",\"participants\":["sv);
  for (std::size_t i = 0; i < s.participants.size(); ++i) {
    const network::ParticipantStatus& q = s.participants[i];
    if (i > 0) out.push_back(u',');
    out.append(u"{\"id\":"sv);
    appendUint(out, q.id);
    out.append(u",\"name\":"sv);
    appendJsonString(out, q.name);
    out.append(u",\"addr\":"sv);
    appendJsonString(out, network::formatEndpoint(q.control.address, q.control.port));
    out.append(u",\"out\":"sv);
    appendBool(out, q.outgoing);
    out.append(u",\"state\":\""sv);
    out.append(stateText(q.state));
    out.append(u"\",\"lat\":"sv);
    appendFixed(out, q.latencyMs, 1);
    out.append(u",\"pktIn\":"sv);
    appendUint(out, q.packetsIn);
    out.append(u",\"pktOut\":"sv);
    appendUint(out, q.packetsOut);
    out.append(u",\"msgIn\":"sv);
    appendUint(out, q.messagesIn);
    out.append(u",\"msgOut\":"sv);
    appendUint(out, q.messagesOut);
    out.append(u",\"lost\":"sv);
    appendUint(out, q.lost);
    out.append(u",\"dropped\":"sv);
    appendUint(out, q.dropped);
    out.push_back(u'}');
  }
  out.append(u"]}"sv);
}

// Reads only from the copy `p` and takes no port lock. The comma between two ports is left to the
// caller.
void appendPort(std::u16string& out, const PortStats& p) {
  out.append(u"{\"id\":"sv);
  appendInt(out, p.config.id);
  out.append(u",\"name\":"sv);
  appendJsonString(out, p.config.name);
  out.append(u",\"on\":"sv);
  appendBool(out, p.config.enabled);
  out.append(u",\"live\":"sv);
  appendBool(out, p.live);
  out.append(u",\"flood\":"sv);
  appendBool(out, p.flooded);
  out.append(u",\"err\":"sv);
  appendJsonString(out, p.error);
  out.append(u",\"msgs\":"sv);
  appendUint(out, p.msgs);
  out.append(u",\"bytes\":"sv);
  appendUint(out, p.bytes);
  out.append(u",\"blocked\":"sv);
  appendUint(out, p.blocked);
  out.append(u",\"dropped\":"sv);
  appendUint(out, p.dropped);
  out.append(u",\"notes\":"sv);
  appendUint(out, p.notes);
  out.append(u",\"rate\":"sv);
  appendFixed(out, p.rate, 1);
  out.append(u",\"peak\":"sv);
  appendFixed(out, p.peak, 0);
  out.append(u",\"lat\":"sv);
  appendFixed(out, p.latAvg, 1);
  out.append(u",\"latMax\":"sv);
  appendFixed(out, p.latMax, 1);
  out.append(u",\"bpm\":"sv);
  appendFixed(out, p.bpm, 1);
  // The opening text takes 7 units, and each of the 16 ages at most 11 with its sign, plus a
  // comma. That is 198 of the 200 units at worst; the writes are unchecked, so a longer key or
  // more channels need a larger array.
  char16_t ages[16 * 12 + 8];
  char16_t* at = ages;
  // The view ends before the literal's terminating zero, which a loop over the array itself would
  // copy into the text.
  for (char16_t c : std::u16string_view(u",\"ch\":[")) *at++ = c;
  for (int c = 0; c < 16; ++c) {
    if (c > 0) *at++ = u',';
    at = putInt(at, p.chAge[c]);
  }
  out.append(ages, static_cast<std::size_t>(at - ages));
  out.append(u"],\"f\":{\"clock\":"sv);
  appendBool(out, p.config.filters.clock);
  out.append(u",\"sense\":"sv);
  appendBool(out, p.config.filters.sense);
  out.append(u",\"sysex\":"sv);
  appendBool(out, p.config.filters.sysex);
  out.append(u",\"channels\":"sv);
  appendUint(out, p.config.filters.channels);
  out.append(u"},\"joins\":["sv);
  for (std::size_t j = 0; j < p.config.joins.size(); ++j) {
    if (j > 0) out.push_back(u',');
    appendInt(out, p.config.joins[j]);
  }
  out.push_back(u']');
  // Only for a port whose network is set: the others read as before.
  if (p.session || p.config.network != network::NetworkConfig{}) appendNetwork(out, p);
  out.push_back(u'}');
}

void appendDevice(std::u16string& out, const DeviceStats& d) {
  out.append(u"{\"id\":"sv);
  appendInt(out, d.id);
  out.append(u",\"name\":"sv);
  appendJsonString(out, d.name);
  out.append(u",\"transport\":"sv);
  appendJsonString(out, d.transport);
  out.append(u",\"watch\":"sv);
  appendBool(out, d.watch);
  out.append(u",\"present\":"sv);
  appendBool(out, d.present);
  out.append(u",\"msgs\":"sv);
  appendUint(out, d.msgs);
  out.append(u",\"rate\":"sv);
  appendFixed(out, d.rate, 1);
  out.push_back(u'}');
}

// The port engine and what it tells of the server it serves through.
void appendEngine(std::u16string& out) {
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  const PortEngineFacts facts = portEngineFacts();
  out.append(u",\"engine\":{\"name\":"sv);
  appendJsonString(out, row != nullptr ? row->displayName : std::u16string_view());
  out.append(u",\"server\":"sv);
  appendJsonString(out, facts.server);
  out.append(u",\"client\":"sv);
  appendJsonString(out, facts.client);
  out.append(u",\"sampleRate\":"sv);
  appendUint(out, facts.sampleRate);
  out.append(u",\"bufferFrames\":"sv);
  appendUint(out, facts.bufferFrames);
  out.append(u",\"bufferMs\":"sv);
  // The length of one buffer in milliseconds: 256 frames at 48000 Hz give 5.33, written to one
  // decimal. A sample rate of 0 is answered with 0.0, since dividing by it would give no number
  // that JSON can hold.
  appendFixed(out, facts.sampleRate == 0 ? 0.0 : facts.bufferFrames * 1000.0 / facts.sampleRate, 1);
  out.append(u",\"xruns\":"sv);
  appendUint(out, facts.xruns);
  out.push_back(u'}');
}

}  // namespace

std::u16string buildTick(Engine& engine) {
  std::u16string out;
  out.reserve(kTickReserve);

  // Copied once and used at both ends of the text, so "running" and the closing "error" come from
  // the same copy.
  const EngineState state = engine.state();
  out.append(u"{\"type\":\"tick\",\"running\":"sv);
  appendBool(out, state.running);
  const Health health = engine.health();
  out.append(u",\"health\":{\"answering\":"sv);
  appendBool(out, health.answering);
  out.append(u",\"busyMs\":"sv);
  appendUint(out, health.busyMs);
  out.append(u",\"restarting\":"sv);
  appendBool(out, restartInProgress.load());
  out.append(u",\"busyWith\":"sv);
  appendJsonString(out, health.busyWith);

  out.append(u"},\"ports\":["sv);
  const std::vector<PortStats> ports = collectPortStats(engine);
  // A port object with short texts takes about 400 units.
  out.reserve(out.size() + ports.size() * 512);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendPort(out, ports[i]);
  }
  out.push_back(u']');

  // Kept between ticks: draining into a fresh vector would allocate up to the
  // whole monitor ring thirty times a second.
  thread_local std::vector<MonitorEntry> entries;
  std::uint64_t lost = drainMonitor(engine, entries);
  std::size_t first = 0;
  // Only the newest TICK_LOG_MAX entries are sent. The older ones have already left the monitor
  // log and cannot come with a later tick, so they count as lost: with a limit of 1500, 1800
  // drained entries set `first` to 300 and add 300 to `lost`.
  if (entries.size() > TICK_LOG_MAX) {
    first = entries.size() - TICK_LOG_MAX;
    lost += first;
  }
  out.append(u",\"lost\":"sv);
  appendUint(out, lost);
  out.append(u",\"log\":["sv);
  thread_local std::vector<char16_t> scratch;
  const std::size_t kept = entries.size() - first;
  // Resized, not just reserved, because the entries are written through the pointer. It must
  // happen before `at` is taken, as growing moves the storage. The buffer never shrinks, so later
  // ticks of this thread reuse it.
  if (scratch.size() < kept * kMaxEntryUnits) scratch.resize(kept * kMaxEntryUnits);
  char16_t* at = scratch.data();
  for (std::size_t i = first; i < entries.size(); ++i) {
    // Compared with `first`, not 0: after a cut the loop starts further on, and a test against 0
    // would put a comma before the first entry.
    if (i > first) *at++ = u',';
    at = putEntry(at, entries[i]);
  }
  const std::size_t logUnits = static_cast<std::size_t>(at - scratch.data());
  // One growth to the size the rest of a busy tick needs, instead of
  // doubling (and copying) the text several times on the way there.
  if (logUnits > 0) {
    out.reserve(out.size() + logUnits + kTickReserve);
    out.append(scratch.data(), logUnits);
  }
  out.push_back(u']');

  out.append(u",\"devices\":["sv);
  const std::vector<DeviceStats> devices = collectDeviceStats(engine);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendDevice(out, devices[i]);
  }
  out.append(u"],\"notices\":["sv);
  // Goes straight into the open array, so the commas between notices have to come from there.
  notices().drainInto(out);
  out.push_back(u']');
  out.append(u",\"error\":"sv);
  appendJsonString(out, state.error);
  // Brings its own leading comma, so it has to stay behind a finished member and before the
  // closing brace.
  appendEngine(out);
  out.push_back(u'}');
  return out;
}

}  // namespace korvel
