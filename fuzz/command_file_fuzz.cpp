// Any bytes as the command file: every line runs, the file is gone
// afterwards, and the tick, the hello and every notice are JSON objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/command_file.h"
#include "command_world.h"
#include "traffic/status_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static korvel::fuzz::World world;
  korvel::statusPath = u"/run/korvel/status.json";
  const std::u16string path = korvel::commandFilePath();
  world.files.fs.put(path, std::string(reinterpret_cast<const char*>(data), size));
  korvel::processCommandFile(world.context());
  if (world.files.fs.has(path)) std::abort();
  world.afterInput();
  return 0;
}
