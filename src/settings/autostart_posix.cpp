/*
 * Forwards the autostart calls to the XDG desktop entry code.
 */
#include "settings/autostart.h"
#include "settings/xdg_autostart.h"

namespace korvel {

bool isAutostartOn() { return isXdgAutostartOn(); }
void setAutostart(bool on) { setXdgAutostart(on); }

}  // namespace korvel
