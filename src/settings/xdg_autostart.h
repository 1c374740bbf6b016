// Autostart the way desktops that follow the XDG rules keep it: a desktop
// entry "Korvel.desktop" in the "autostart" folder of the user's
// configuration folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// <configuration folder>/autostart/Korvel.desktop; nothing when there is
// no configuration folder.
std::optional<std::u16string> xdgAutostartPath();

// The Exec value that starts `executable` with "--tray": the path quoted as
// one argument, then escaped as a desktop-entry string. Nothing for a path
// that no Exec value can hold (control characters other than tab, line
// feed and carriage return).
std::optional<std::u16string> xdgExecValue(std::u16string_view executable);
// The whole desktop entry.
std::u16string xdgDesktopEntry(std::u16string_view execValue);

bool isXdgAutostartOn();
void setXdgAutostart(bool on);

}  // namespace korvel
