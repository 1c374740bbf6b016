// Choosing the port engine for the run: KORVEL_ENGINE, then the engines of
// the table in its order. A word that names no engine is refused with a
// notice that lists the words there are; the engines an unknown word does
// not leave out are tried then.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "portengines/port_engine.h"
#include "portengines/port_engine_table.h"

namespace korvel {

// True when a port engine is chosen. A successful choice is final for the
// run; a failed one is tried again at the next call.
bool selectPortEngine(std::u16string_view variableName);

// An availability test for each kind, indexed by its value; a kind without
// one counts as absent, and a kind beyond the array asks its row's probe.
using PortEngineProbes = std::array<PortEngineProbe, kPortEngineKindCount>;
// The real engines' tests, from the table.
const PortEngineProbes& realPortEngineProbes();
// The same choice, asking the given tests.
bool selectPortEngine(std::u16string_view variableName, const PortEngineProbes& probes);

// The notice for a KORVEL_ENGINE value that names no engine.
std::u16string unknownEngineWordText(std::u16string_view value);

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
