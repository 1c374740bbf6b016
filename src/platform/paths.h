// Where things are: the user's roaming application-data folder and the path
// of the running executable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace korvel::platform {

class Paths {
 public:
  virtual ~Paths() = default;
  // The known folder RoamingAppData (SHGetKnownFolderPath); on POSIX the
  // XDG configuration folder ($XDG_CONFIG_HOME, else ~/.config). Nothing
  // when it cannot be found.
  virtual std::optional<std::u16string> roamingAppData() = 0;
  // GetModuleFileNameW(null, buffer, units): copies at most units - 1 units
  // and a terminator; answers the number of units copied, `units` itself
  // when the path was cut short, 0 on failure.
  virtual std::uint32_t moduleFileName(char16_t* buffer, std::uint32_t units) = 0;
};

template <>
Paths& realFacility<Paths>();

inline Paths& paths() { return facility<Paths>(); }

// The executable's full path read into a buffer of `bufferUnits` units. A
// path that fills the buffer may have been cut short and is never used.
inline std::optional<std::u16string> executablePath(std::uint32_t bufferUnits) {
  if (bufferUnits == 0) return std::nullopt;
  std::vector<char16_t> buffer(bufferUnits, u'\0');
  const std::uint32_t n = paths().moduleFileName(buffer.data(), bufferUnits);
  if (n == 0 || n >= bufferUnits) return std::nullopt;
  return std::u16string(buffer.data(), n);
}

// The executable's full path however long it is: the buffer grows until the
// path fits, up to the longest path Windows has (32767 units). Nothing when
// it cannot be read at all.
inline std::optional<std::u16string> executablePathOfAnyLength() {
  for (std::uint32_t units = 260; units <= 65536; units *= 2) {
    if (auto path = executablePath(units)) return path;
  }
  return std::nullopt;
}

}  // namespace korvel::platform
