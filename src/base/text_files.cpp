#include "base/text_files.h"

#include "platform/files.h"
#include "platform/text.h"

namespace korvel {

std::u16string decodeUtf8Text(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
    bytes.remove_prefix(3);
  }
  if (bytes.empty()) return {};
  return utf8ToUtf16(bytes);
}

std::u16string readUtf8File(const std::u16string& path) {
  auto bytes = platform::files().readAll(path);
  if (!bytes) return {};
  return decodeUtf8Text(*bytes);
}

bool writeFileAtomic(const std::u16string& path, std::u16string_view text) {
  // Flushed before the move: a power cut must never leave a target that is
  // empty or cut short.
  return platform::files().replaceDurable(path, utf16ToUtf8(text));
}

}  // namespace korvel
