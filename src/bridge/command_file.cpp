#include "bridge/command_file.h"

#include <optional>

#include "base/text_files.h"
#include "platform/files.h"
#include "traffic/status_file.h"

namespace korvel {

std::u16string commandFilePath() { return statusPath + u".cmd"; }

void processCommandFile(const CommandContext& context) {
  if (statusPath.empty()) return;
  const std::u16string path = commandFilePath();
  auto& fs = platform::files();
  if (!fs.exists(path)) return;
  // A file still locked by its writer cannot be read; deleting it anyway
  // would lose its commands, so it stays for the next check. What is not
  // the user's own file (a FIFO that would stop the loop, a link, another
  // user's file in a shared folder) is neither read nor removed.
  const std::optional<std::string> bytes = fs.readOwnFile(path);
  if (!bytes) return;
  (void)fs.remove(path);

  const std::u16string text = decodeUtf8Text(*bytes);

  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) {
      handleCommand(context, std::u16string_view(text).substr(start));
      break;
    }
    handleCommand(context, std::u16string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace korvel
