/*
 * Forwards the autostart calls to the per-user Run key code.
 */
#include "settings/autostart.h"
#include "settings/run_key.h"

namespace korvel {

bool isAutostartOn() { return isRunKeyAutostartOn(); }
void setAutostart(bool on) { setRunKeyAutostart(on); }

}  // namespace korvel
