// Starting Korvel hidden in the tray at sign-in.
#pragma once

namespace korvel {

bool isAutostartOn();
void setAutostart(bool on);

}  // namespace korvel
