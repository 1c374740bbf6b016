/*
 * Copies the path into a wstring because _wfopen needs a terminator, which a view may lack.
 */
#include <stdio.h>

#include <string>

#include "platform/trace_file.h"

namespace korvel::platform {

std::FILE* openTraceFile(std::u16string_view path) {
  const std::wstring wide(path.begin(), path.end());
  return _wfopen(wide.c_str(), L"a");
}

}  // namespace korvel::platform
