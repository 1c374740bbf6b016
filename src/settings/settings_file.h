// The settings file "settings.json" in the home folder: the port list, the
// guard settings, two shell options, the page's own state and the hardware
// inputs the user watches where the port engine lists them (JACK).
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace korvel {

// Closing the main window hides it to the tray instead of quitting.
inline constexpr bool kCloseToTrayDefault = true;
extern std::atomic<bool> closeToTray;
// The one-time balloon about the tray has been shown.
extern std::atomic<bool> trayHintShown;

// The page's own state as JSON text, "{}" at start; read and written under
// a lock of its own.
std::u16string getUiState();
void setUiState(std::u16string state);

// homeDir + separator + "settings.json".
std::u16string settingsPath(const std::u16string& homeDir);

// The text saveSettings writes, built from these values alone. The watched
// inputs (those the port engine lists, by their names) are written only
// when there are any.
std::u16string buildSettingsText(const std::vector<PortConfig>& ports, const EngineSettings& settings, bool closeToTray,
                                 bool trayHintShown, std::u16string_view uiState,
                                 const std::vector<std::u16string>& watchedInputs = {});

// Engine worker, once, as the first step of the start job. Always returns.
void loadSettings(Engine& engine, const std::u16string& homeDir);
// Main thread. Does nothing until settingsLoaded is set. False when the file
// could not be written (another program holding it open, say): the caller
// may try again later.
bool saveSettings(Engine& engine, const std::u16string& homeDir);

}  // namespace korvel
