// The Win32 "last error" of the calling thread. Port engines report why a
// call failed through it; on Windows it is the system's own value, elsewhere
// a thread-local copy, so the core reads the same codes on every build.
#pragma once

#include <cstdint>

namespace korvel::platform {

void setLastError(std::uint32_t code);
std::uint32_t lastError();

// Win32 codes the program names.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorDupName = 52;
inline constexpr std::uint32_t kErrorTooManyNames = 68;
inline constexpr std::uint32_t kErrorFileExists = 80;
inline constexpr std::uint32_t kErrorInvalidName = 123;
inline constexpr std::uint32_t kErrorAlreadyExists = 183;
inline constexpr std::uint32_t kErrorIoPending = 997;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorCancelled = 1223;
inline constexpr std::uint32_t kErrorRevisionMismatch = 1306;

}  // namespace korvel::platform
