// The operating system the program was built for, as the page protocol names
// it: the page shows only what exists there.
#pragma once

#include <string_view>

namespace korvel::platform {

#if defined(_WIN32)
inline constexpr std::u16string_view kOsName = u"windows";
#elif defined(__linux__)
inline constexpr std::u16string_view kOsName = u"linux";
#else
inline constexpr std::u16string_view kOsName = u"posix";
#endif

}  // namespace korvel::platform
