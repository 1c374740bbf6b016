// What the command dispatch and the periodic work need from the program that
// hosts them: the window, the page inside it and the tray. The Windows shell
// answers with its main window, web view and tray icon; the headless program
// answers with whatever stands in for them there.
#pragma once

#include <string>

#include "platform/shellexec.h"

namespace korvel {

class ShellHost {
 public:
  virtual ~ShellHost() = default;

  // The page can be posted to (the web view exists).
  virtual bool pageExists() = 0;
  // Posts one JSON text to the page; called only while pageExists().
  virtual void postToPage(const std::u16string& json) = 0;
  // The main window is shown, so the page can see what a tick carries.
  virtual bool windowVisible() = 0;
  // Ends the program the way closing the window for good does: the host
  // saves the settings, removes the tray icon and ends its loop.
  virtual void destroyMainWindow() = 0;
  // The owner of the save-as dialog and of the restart's elevation prompt.
  virtual platform::WindowHandle ownerWindow() = 0;
  // Writes or removes the autostart entry.
  virtual void setAutostart(bool on) = 0;
  // The tray icon's tip text.
  virtual void setTrayTip(const std::u16string& tip) = 0;
};

}  // namespace korvel
