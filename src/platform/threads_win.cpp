/*
 * Returns the Win32 thread id unchanged, a DWORD being 32 bits wide.
 */
#include <windows.h>

#include "platform/threads.h"

namespace korvel::platform {

std::uint32_t currentThreadId() { return ::GetCurrentThreadId(); }

}  // namespace korvel::platform
