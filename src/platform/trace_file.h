// Opening the trace file for appending in text mode, by a UTF-16 path.
#pragma once

#include <cstdio>
#include <string_view>

namespace korvel::platform {

// Null when the file cannot be opened.
std::FILE* openTraceFile(std::u16string_view path);

}  // namespace korvel::platform
