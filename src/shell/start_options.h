// The decisions the Windows program takes before it creates anything: where
// its data lives, whether it starts hidden, where the status file goes, the
// name that keeps one Korvel per data folder, the folder of the executable
// and the first size of the main window. They are portable so that the rules
// can be tested on every build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// GetEnvironmentVariableW reads KORVEL_HOME and KORVEL_STATUS into buffers
// of this many units, the terminator included.
inline constexpr std::size_t kStartBufferUnits = 260;

struct StartEnvironment {
  std::optional<std::u16string> home;  // KORVEL_HOME, when set and read whole
  std::optional<std::u16string> statusPath;
  bool hidden = false;  // KORVEL_HIDDEN set to anything
  // Error texts for values that were set but too long to read whole; they
  // are not used, and the user learns why.
  std::vector<std::u16string> problems;
};

// Reads KORVEL_HOME, KORVEL_STATUS and KORVEL_HIDDEN through the
// environment facility.
StartEnvironment readStartEnvironment();

// "--tray" anywhere in the command line, inside a longer word too.
bool commandLineAsksTray(std::u16string_view commandLine);

// 64-bit FNV-1a over the text as UTF-16LE bytes, without a terminator.
std::uint64_t fnv1a64(std::u16string_view text);

// "Local\VXKorvel-" followed by the decimal hash of the data folder.
std::u16string instanceMutexName(std::u16string_view homeDir);

// The name Korvel goes by in a JACK graph, the same on every run with the
// same settings folder: "Korvel" for the default folder, else "Korvel-" and
// six hexadecimal digits of the folder's hash (trailing slashes left out).
std::u16string clientNameFor(std::u16string_view homeDir, std::u16string_view defaultHomeDir);

// The executable's path cut before its last "\" or "/"; the whole path when
// it has neither.
std::u16string folderOfPath(std::u16string_view path);

// What the user reads when COM cannot be set up on the main thread:
// "Korvel couldn't start: ..." with the error code in hexadecimal.
std::u16string comFailureText(std::int32_t hr);

struct WorkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The first placement of a window of `width` × `height` (already grown from
// the client size): shrunk with its aspect kept when it does not fit the
// work area minus 40 pixels each way, then centred in the work area.
WindowPlacement placeInWorkArea(int width, int height, const WorkArea& area);

}  // namespace korvel
