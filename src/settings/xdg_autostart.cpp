#include "settings/xdg_autostart.h"

#include "base/text_files.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace korvel {

namespace {

constexpr std::uint32_t kExecutablePathUnits = 4096;

}  // namespace

std::optional<std::u16string> xdgAutostartPath() {
  auto config = platform::paths().roamingAppData();
  if (!config) return std::nullopt;
  return *config + u"/autostart/Korvel.desktop";
}

std::optional<std::u16string> xdgExecValue(std::u16string_view executable) {
  // First the argument quoting of the Exec key, then the escapes of a
  // string value: a reader undoes them in the opposite order, so a literal
  // backslash in the path ends up written as four.
  std::u16string quoted = u"\"";
  for (char16_t c : executable) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
      quoted += u'\\';
      quoted += c;
    } else if (c == u'%') {
      quoted += u"%%";  // a lone % would start a field code
    } else {
      quoted += c;
    }
  }
  quoted += u"\" --tray";

  std::u16string value;
  for (char16_t c : quoted) {
    switch (c) {
      case u'\\': value += u"\\\\"; break;
      case u'\n': value += u"\\n"; break;
      case u'\t': value += u"\\t"; break;
      case u'\r': value += u"\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        value += c;
    }
  }
  return value;
}

std::u16string xdgDesktopEntry(std::u16string_view execValue) {
  std::u16string text = u"[Desktop Entry]\nType=Application\nName=Korvel\nExec=";
  text += execValue;
  text += u"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

bool isXdgAutostartOn() {
  const auto path = xdgAutostartPath();
  return path && platform::files().exists(*path);
}

void setXdgAutostart(bool on) {
  const auto config = platform::paths().roamingAppData();
  if (!config) return;
  const std::u16string folder = *config + u"/autostart";
  const std::u16string path = folder + u"/Korvel.desktop";
  if (!on) {
    platform::files().remove(path);
    return;
  }
  // As with the Run key: never an entry for a path that may be cut short.
  const auto exe = platform::executablePath(kExecutablePathUnits);
  if (!exe) return;
  const auto exec = xdgExecValue(*exe);
  if (!exec) return;
  platform::files().createFolder(*config);  // both may exist already
  platform::files().createFolder(folder);
  writeFileAtomic(path, xdgDesktopEntry(*exec));
}

}  // namespace korvel
