#include "traffic/tick_message.h"

#include <vector>

#include "bridge/json_text.h"
#include "bridge/notices.h"
#include "portengines/service_restart.h"
#include "traffic/device_list.h"
#include "traffic/monitor_log.h"
#include "traffic/port_stats.h"

namespace korvel {

namespace {

void appendPort(std::u16string& out, const PortStats& p) {
  out.append(u"{\"id\":");
  appendInt(out, p.config.id);
  out.append(u",\"name\":");
  appendJsonString(out, p.config.name);
  out.append(u",\"on\":");
  appendBool(out, p.config.enabled);
  out.append(u",\"live\":");
  appendBool(out, p.live);
  out.append(u",\"flood\":");
  appendBool(out, p.flooded);
  out.append(u",\"err\":");
  appendJsonString(out, p.error);
  out.append(u",\"msgs\":");
  appendUint(out, p.msgs);
  out.append(u",\"bytes\":");
  appendUint(out, p.bytes);
  out.append(u",\"blocked\":");
  appendUint(out, p.blocked);
  out.append(u",\"dropped\":");
  appendUint(out, p.dropped);
  out.append(u",\"notes\":");
  appendUint(out, p.notes);
  out.append(u",\"rate\":");
  appendFixed(out, p.rate, 1);
  out.append(u",\"peak\":");
  appendFixed(out, p.peak, 0);
  out.append(u",\"lat\":");
  appendFixed(out, p.latAvg, 1);
  out.append(u",\"latMax\":");
  appendFixed(out, p.latMax, 1);
  out.append(u",\"bpm\":");
  appendFixed(out, p.bpm, 1);
  out.append(u",\"ch\":[");
  for (int c = 0; c < 16; ++c) {
    if (c > 0) out.push_back(u',');
    appendInt(out, p.chAge[c]);
  }
  out.append(u"],\"f\":{\"clock\":");
  appendBool(out, p.config.filters.clock);
  out.append(u",\"sense\":");
  appendBool(out, p.config.filters.sense);
  out.append(u",\"sysex\":");
  appendBool(out, p.config.filters.sysex);
  out.append(u",\"channels\":");
  appendUint(out, p.config.filters.channels);
  out.append(u"},\"joins\":[");
  for (std::size_t j = 0; j < p.config.joins.size(); ++j) {
    if (j > 0) out.push_back(u',');
    appendInt(out, p.config.joins[j]);
  }
  out.append(u"]}");
}

void appendEntry(std::u16string& out, const MonitorEntry& e) {
  out.push_back(u'[');
  appendUint(out, e.timeUs);
  out.push_back(u',');
  appendInt(out, e.id);
  out.push_back(u',');
  appendUint(out, e.kind);
  const int count = e.count > 4 ? 4 : e.count;
  for (int w = 0; w < count; ++w) {
    out.push_back(u',');
    appendUint(out, e.words[w]);
  }
  out.push_back(u']');
}

void appendDevice(std::u16string& out, const DeviceStats& d) {
  out.append(u"{\"id\":");
  appendInt(out, d.id);
  out.append(u",\"name\":");
  appendJsonString(out, d.name);
  out.append(u",\"transport\":");
  appendJsonString(out, d.transport);
  out.append(u",\"watch\":");
  appendBool(out, d.watch);
  out.append(u",\"present\":");
  appendBool(out, d.present);
  out.append(u",\"msgs\":");
  appendUint(out, d.msgs);
  out.append(u",\"rate\":");
  appendFixed(out, d.rate, 1);
  out.push_back(u'}');
}

}  // namespace

std::u16string buildTick(Engine& engine) {
  std::u16string out;
  out.reserve(kTickReserve);

  out.append(u"{\"type\":\"tick\",\"running\":");
  appendBool(out, engine.running.load());
  const Health health = engine.health();
  out.append(u",\"health\":{\"answering\":");
  appendBool(out, health.answering);
  out.append(u",\"busyMs\":");
  appendUint(out, health.busyMs);
  out.append(u",\"restarting\":");
  appendBool(out, restartInProgress.load());
  out.append(u",\"busyWith\":");
  appendJsonString(out, health.busyWith);

  out.append(u"},\"ports\":[");
  const std::vector<PortStats> ports = collectPortStats(engine);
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
  if (entries.size() > TICK_LOG_MAX) {
    first = entries.size() - TICK_LOG_MAX;
    lost += first;
  }
  out.append(u",\"lost\":");
  appendUint(out, lost);
  out.append(u",\"log\":[");
  for (std::size_t i = first; i < entries.size(); ++i) {
    if (i > first) out.push_back(u',');
    appendEntry(out, entries[i]);
  }
  out.push_back(u']');

  out.append(u",\"devices\":[");
  const std::vector<DeviceStats> devices = collectDeviceStats(engine);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) out.push_back(u',');
    appendDevice(out, devices[i]);
  }
  out.append(u"],\"notices\":[");
  notices().drainInto(out);
  out.append(u"]}");
  return out;
}

}  // namespace korvel
