#include <windows.h>

#include "platform/last_error.h"

namespace korvel::platform {

void setLastError(std::uint32_t code) { ::SetLastError(code); }
std::uint32_t lastError() { return ::GetLastError(); }

}  // namespace korvel::platform
