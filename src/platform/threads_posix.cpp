/*
 * Asks the kernel for the thread id through the raw gettid system call.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/threads.h"

namespace korvel::platform {

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

}  // namespace korvel::platform
