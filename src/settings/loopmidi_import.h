// What Korvel sees of a loopMIDI installation: its port list in the
// registry and whether it runs.
#pragma once

#include <string>
#include <vector>

namespace korvel {

// The value names under HKCU "Software\Verodane\loopMIDI\Ports", in
// enumeration order; empty when there is no such key.
std::vector<std::u16string> loopMidiPortNames();
// A process whose image name is "loopMIDI.exe" (any letter case) runs.
bool loopMidiRunning();

}  // namespace korvel
