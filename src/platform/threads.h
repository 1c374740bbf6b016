// The calling thread's id as GetCurrentThreadId gives it.
#pragma once

#include <cstdint>

namespace korvel::platform {

std::uint32_t currentThreadId();

}  // namespace korvel::platform
