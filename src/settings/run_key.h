// Autostart entries in the per-user Run key, the way Windows keeps them.
// Portable, so that the rules run against any registry.
#pragma once

#include <string_view>

namespace korvel {

inline constexpr std::u16string_view kRunKeyPath = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::u16string_view kKorvelRunValue = u"Korvel";

// A text value of that name exists in the Run key and fits 2048 bytes.
bool runValueExists(std::u16string_view valueName);
// Deletes the value when the Run key opens for setting values.
void deleteRunValue(std::u16string_view valueName);

bool isRunKeyAutostartOn();
// Writes "\"<executable>\" --tray" as the value "Korvel", or deletes it.
void setRunKeyAutostart(bool on);

}  // namespace korvel
