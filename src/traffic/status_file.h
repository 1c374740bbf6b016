// The status file that outside tools read: health and the state of every
// port, replaced as a whole about once a second.
#pragma once

#include <string>

#include "engine/engine.h"

namespace korvel {

// The value of KORVEL_STATUS read at start-up; empty when not set. Main thread.
extern std::u16string statusPath;

// The status document.
std::u16string buildStatus(Engine& engine);
// Main thread. Does nothing while statusPath is empty; a failed write is
// skipped and tried again at the next call. The first write to a path in a
// folder that other users can write in queues a "warning" notice that says
// so.
void writeStatusFile(Engine& engine);

}  // namespace korvel
