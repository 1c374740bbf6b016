/*
 * Turns start-up input into options, names, error texts and a window placement. An environment
 * value that is too long becomes a text in the returned problems and the read goes on. One hash of
 * the home folder feeds the mutex name, the client name and the quit and show messages, so
 * changing it changes how instances find each other.
 */
#include "shell/start_options.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/text.h"

namespace korvel {

namespace {

std::u16string tooLong(std::u16string_view name, std::u16string_view consequence) {
  std::u16string text(name);
  text += u" is longer than ";
  // One less than the buffer, because readStartEnvironment accepts only sizes below
  // kStartBufferUnits.
  text += asciiToUtf16(std::to_string(kStartBufferUnits - 1));
  text += u" characters and was not used; ";
  text += consequence;
  return text;
}

}  // namespace

StartEnvironment readStartEnvironment() {
  StartEnvironment out;
  auto& env = platform::facility<platform::Environment>();
  // A variable counts as set when the read returns a non-zero length; one
  // that does not fit the buffer answers its needed size, which is non-zero
  // too, but its value was never read and must not be used.
  if (auto home = env.get(u"KORVEL_HOME"); home && !home->empty()) {
    if (home->size() < kStartBufferUnits) {
      out.home = std::move(*home);
    } else {
      out.problems.push_back(tooLong(u"KORVEL_HOME", u"Korvel keeps its data in the default folder."));
    }
  }
  if (auto status = env.get(u"KORVEL_STATUS"); status && !status->empty()) {
    if (status->size() < kStartBufferUnits) {
      out.statusPath = std::move(*status);
    } else {
      out.problems.push_back(tooLong(u"KORVEL_STATUS", u"no status file is written."));
    }
  }
  // Any non-empty value hides the window, even "0".
  if (auto hidden = env.get(u"KORVEL_HIDDEN"); hidden && !hidden->empty()) out.hidden = true;
  return out;
}

std::u16string comFailureText(std::int32_t hr) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so that shifting a negative code brings in zeros; -1 prints as FFFFFFFF, 1 as
  // 00000001.
  const auto code = static_cast<std::uint32_t>(hr);
  std::u16string hex;
  for (int shift = 28; shift >= 0; shift -= 4) hex += static_cast<char16_t>(kDigits[(code >> shift) & 0xF]);
  return u"Korvel couldn't start: COM could not be initialised (error 0x" + hex + u").";
}

bool commandLineAsksTray(std::u16string_view commandLine) {
  return commandLine.find(u"--tray") != std::u16string_view::npos;
}

std::uint64_t fnv1a64(std::u16string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char16_t unit : text) {
    // Low byte first by arithmetic, so the hash does not depend on the machine's byte order.
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)}) {
      hash ^= byte;
      hash *= 0x100000001B3ull;
    }
  }
  return hash;
}

std::u16string instanceMutexName(std::u16string_view homeDir) {
  // The path is hashed as spelled, without the trimming of clientNameFor, so both instances must
  // pass the same spelling.
  return u"Local\\VXKorvel-" + asciiToUtf16(std::to_string(fnv1a64(homeDir)));
}

std::u16string clientNameFor(std::u16string_view homeDir, std::u16string_view defaultHomeDir) {
  auto trimmed = [](std::u16string_view path) {
    while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.remove_suffix(1);
    return path;
  };
  const std::u16string_view folder = trimmed(homeDir);
  if (folder == trimmed(defaultHomeDir)) return u"Korvel";
  constexpr char kDigits[] = "0123456789abcdef";
  const std::uint64_t hash = fnv1a64(folder);
  std::u16string name = u"Korvel-";
  // Six digits from the low 24 bits: a hash ending in 0x00ab12 gives "Korvel-00ab12".
  for (int shift = 20; shift >= 0; shift -= 4) name += static_cast<char16_t>(kDigits[(hash >> shift) & 0xF]);
  return name;
}

std::u16string folderOfPath(std::u16string_view path) {
  const std::size_t cut = path.find_last_of(u"\\/");
  // Without a separator the whole text comes back, not an empty folder.
  if (cut == std::u16string_view::npos) return std::u16string(path);
  return std::u16string(path.substr(0, cut));
}

WindowPlacement placeInWorkArea(int width, int height, const WorkArea& area) {
  const int workWidth = area.right - area.left;
  const int workHeight = area.bottom - area.top;
  int w = width;
  int h = height;
  if (w > workWidth - 40 || h > workHeight - 40) {
    // The smaller ratio keeps the proportions and 40 pixels free in both directions: 1000x800 in a
    // 1000x440 area scales by 0.5 to 500x400, placed 250 from the left and 20 from the top.
    const double s = std::min(static_cast<double>(workHeight - 40) / h, static_cast<double>(workWidth - 40) / w);
    w = static_cast<int>(w * s);
    h = static_cast<int>(h * s);
  }
  return {area.left + (workWidth - w) / 2, area.top + (workHeight - h) / 2, w, h};
}

}  // namespace korvel
