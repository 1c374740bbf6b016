// Choosing the port engine for the run (KORVEL_ENGINE, then Windows MIDI
// Services, the port driver, vdVirtualMIDI); starting and stopping the
// engine are Engine::startEngine and Engine::stopEngine.
#pragma once

#include <string_view>

namespace korvel {

// The page from which the vdVirtualMIDI driver library can be installed,
// shown by the page when no engine could be started.
inline constexpr std::u16string_view kDefaultSdkUrl = u"https://www.tobias-erichsen.de/software/virtualmidi.html";

// True when a port engine is chosen. A successful choice is final for the
// run; a failed one is tried again at the next call.
bool selectPortEngine(std::u16string_view variableName);

// The availability tests the choice asks, in the order tried. JACK's is
// null in builds without it.
struct PortEngineProbes {
  bool (*wmsAvailable)();
  bool (*portDriverPresent)();
  bool (*vdVirtualMidiLoads)();
  bool (*jackServerAnswers)() = nullptr;
};

// Why no engine could start, in a build with JACK and in one without.
inline constexpr std::u16string_view kNoJackServerText =
    u"No JACK server is running. Start JACK or PipeWire, then start Korvel again.";
inline constexpr std::u16string_view kNoPortDriverText =
    u"The Korvel port driver isn't installed. Install it, then start Korvel again.";
// The real engines' tests.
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
