// Choosing the port engine for the run: KORVEL_ENGINE, then the engines of
// the table in its order.
#pragma once

#include <array>
#include <string_view>

#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"

namespace korvel {

// True when a port engine is chosen. A successful choice is final for the
// run; a failed one is tried again at the next call.
bool selectPortEngine(std::u16string_view variableName);

// Why no engine could start, in a build with JACK and in one without.
inline constexpr std::u16string_view kNoJackServerText =
    u"No JACK server is running. Start JACK or PipeWire, then start Korvel again.";
inline constexpr std::u16string_view kNoPortDriverText =
    u"The Korvel port driver isn't installed. Install it, then start Korvel again.";

// An availability test for each kind, indexed by its value; a kind without
// one counts as absent.
using PortEngineProbes = std::array<PortEngineProbe, kPortEngineKindCount>;
// The real engines' tests, from the table.
const PortEngineProbes& realPortEngineProbes();
// The same choice, asking the given tests.
bool selectPortEngine(std::u16string_view variableName, const PortEngineProbes& probes);

// For tests: the choice made by startEngine asks these tests instead of the
// real engines', for the life of the object.
class ScopedPortEngineProbes {
 public:
  explicit ScopedPortEngineProbes(const PortEngineProbes& probes);
  ~ScopedPortEngineProbes();
  ScopedPortEngineProbes(const ScopedPortEngineProbes&) = delete;
  ScopedPortEngineProbes& operator=(const ScopedPortEngineProbes&) = delete;

 private:
  const PortEngineProbes* previous_;
};

}  // namespace korvel
