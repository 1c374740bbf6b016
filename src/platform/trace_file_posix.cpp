/*
 * Converts the path to UTF-8, which fopen takes as bytes.
 */
#include "platform/text.h"
#include "platform/trace_file.h"

namespace korvel::platform {

std::FILE* openTraceFile(std::u16string_view path) { return std::fopen(utf16ToUtf8(path).c_str(), "a"); }

}  // namespace korvel::platform
