/*
 * Turns the engine's health, its state and a fresh copy of the port statistics into one JSON text
 * and replaces the status file with it. The writer stops on an empty path, has the folder looked
 * at, then writes what the builder returns. Building is more than a read: collecting the
 * statistics also ages the rates and can end a flood. The path and the remembered folder check are
 * plain globals with no lock, so both belong to one thread.
 */
#include "traffic/status_file.h"

#include <vector>

#include "base/json_text.h"
#include "base/notices.h"
#include "base/text_files.h"
#include "platform/files.h"
#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"
#include "traffic/port_stats.h"

namespace korvel {

std::u16string statusPath;

namespace {

// The status path whose folder has been looked at; once per path and run.
std::u16string folderChecked;

// The path is remembered before the folder is asked about, so a folder found private is not asked
// about again until the path changes.
void warnOfSharedFolder() {
  if (folderChecked == statusPath) return;
  folderChecked = statusPath;
  if (!platform::files().folderOpenToOthers(statusPath)) return;
  // Either kind of slash counts. "status.json" gives ".", "/tmp/status.json" gives "/tmp", and
  // "/status.json" has its slash at 0 and keeps that one character, as an empty name would say
  // nothing.
  const std::size_t slash = statusPath.find_last_of(u"/\\");
  const std::u16string folder = slash == std::u16string::npos ? u"." : statusPath.substr(0, slash == 0 ? 1 : slash);
  postNotice(u"warning", u"Other users can write in " + folder +
                             u", where the status file is: they could change what it shows and send Korvel "
                             u"commands. Point KORVEL_STATUS at a folder of your own.");
}

}  // namespace

std::u16string buildStatus(Engine& engine) {
  // Three copies taken one after another, not under one lock, so the document can mix moments
  // slightly apart.
  const Health health = engine.health();
  const EngineState state = engine.state();
  const std::vector<PortStats> ports = collectPortStats(engine);

  std::u16string out;
  out.reserve(64 + ports.size() * 192);
  out.append(u"{\"running\":");
  appendBool(out, state.running);
  out.append(u",\"answering\":");
  appendBool(out, health.answering);
  out.append(u",\"busyMs\":");
  appendUint(out, health.busyMs);
  out.append(u",\"ports\":[");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const PortStats& p = ports[i];
    if (i > 0) out.push_back(u',');
    out.append(u"{\"id\":");
    appendInt(out, p.config.id);
    out.append(u",\"name\":");
    appendJsonString(out, p.config.name);
    out.append(u",\"live\":");
    appendBool(out, p.live);
    out.append(u",\"flood\":");
    appendBool(out, p.flooded);
    out.append(u",\"msgs\":");
    appendUint(out, p.msgs);
    out.append(u",\"blocked\":");
    appendUint(out, p.blocked);
    out.append(u",\"dropped\":");
    appendUint(out, p.dropped);
    out.append(u",\"peak\":");
    appendFixed(out, p.peak, 0);
    out.append(u",\"lat\":");
    appendFixed(out, p.latAvg, 1);
    out.append(u",\"bpm\":");
    appendFixed(out, p.bpm, 1);
    out.append(u",\"err\":");
    appendJsonString(out, p.error);
    out.push_back(u'}');
  }
  out.push_back(u']');
  // Why it does not run, and which port engine serves under which name.
  out.append(u",\"error\":");
  appendJsonString(out, state.error);
  const PortEngineRow* row = portEngineRow(currentPortEngine());
  const PortEngineFacts facts = portEngineFacts();
  out.append(u",\"engine\":");
  // Without a row for the current engine the name is written as an empty string, so readers still
  // find the member.
  appendJsonString(out, row != nullptr ? row->displayName : std::u16string_view());
  out.append(u",\"server\":");
  appendJsonString(out, facts.server);
  out.append(u",\"client\":");
  appendJsonString(out, facts.client);
  out.push_back(u'}');
  return out;
}

void writeStatusFile(Engine& engine) {
  if (statusPath.empty()) return;
  warnOfSharedFolder();
  // A failed write is tried again by the next call, a second later.
  (void)writeFileAtomic(statusPath, buildStatus(engine));
}

}  // namespace korvel
