// Commands from the page: arbitrary text, as UTF-8 bytes or as raw UTF-16,
// one command a line so that sequences (add, then rename, join, send ...)
// reach the port commands. The worker runs every job; afterwards the tick,
// the hello and every notice must be JSON objects.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "command_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvel::fuzz::World world;
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const char* rest = reinterpret_cast<const char*>(data + 1);
  const std::size_t left = size - 1;
  world.host.page = (mode & 2) == 0;

  std::u16string text;
  if ((mode & 1) == 0) {
    text = korvel::utf8ToUtf16(std::string_view(rest, left));
  } else {
    text.resize(left / 2);
    std::memcpy(text.data(), rest, text.size() * 2);
  }
  const korvel::CommandContext context = world.context();
  std::u16string_view lines(text);
  while (true) {
    const std::size_t end = lines.find(u'\n');
    korvel::handleCommand(context, lines.substr(0, end));
    if (end == std::u16string_view::npos) break;
    lines.remove_prefix(end + 1);
  }
  world.afterInput();
  return 0;
}
