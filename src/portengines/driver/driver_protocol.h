// What passes between Korvel and its kernel port driver: the device
// interface class the driver publishes, the four control codes and the
// fixed-size create request. Each port is one open handle on the device.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com.h"

namespace korvel::driver {

// {6B1E3C52-9F0A-4C1D-8E7B-2A9D5F4E1C07}
inline constexpr platform::Guid kPortDriverInterface = {
    0x6B1E3C52, 0x9F0A, 0x4C1D, {0x8E, 0x7B, 0x2A, 0x9D, 0x5F, 0x4E, 0x1C, 0x07}};

inline constexpr std::uint32_t kDeviceType = 0x8A47;

constexpr std::uint32_t ctlCode(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                                std::uint32_t access) {
  return deviceType << 16 | access << 14 | function << 2 | method;
}

inline constexpr std::uint32_t kMethodBuffered = 0;
inline constexpr std::uint32_t kMethodInDirect = 1;
inline constexpr std::uint32_t kMethodOutDirect = 2;
inline constexpr std::uint32_t kAccessAny = 0;
inline constexpr std::uint32_t kAccessReadWrite = 3;

inline constexpr std::uint32_t IOCTL_PORT_VERSION = ctlCode(kDeviceType, 0x800, kMethodBuffered, kAccessAny);
inline constexpr std::uint32_t IOCTL_PORT_CREATE = ctlCode(kDeviceType, 0x801, kMethodBuffered, kAccessReadWrite);
inline constexpr std::uint32_t IOCTL_PORT_READ = ctlCode(kDeviceType, 0x802, kMethodOutDirect, kAccessReadWrite);
inline constexpr std::uint32_t IOCTL_PORT_WRITE = ctlCode(kDeviceType, 0x803, kMethodInDirect, kAccessReadWrite);
static_assert(IOCTL_PORT_VERSION == 0x8A472000u);
static_assert(IOCTL_PORT_CREATE == 0x8A47E004u);
static_assert(IOCTL_PORT_READ == 0x8A47E00Au);
static_assert(IOCTL_PORT_WRITE == 0x8A47E00Du);

// The version answer: the interface version in bytes 0-3, little-endian.
inline constexpr std::uint32_t kVersionAnswerSize = 12;
// Only major version 1 of the interface speaks this protocol.
constexpr bool versionAccepted(std::uint32_t version) { return (version & 0xFFFF0000u) == 0x00010000u; }

inline constexpr std::size_t kCreateInputSize = 128;
inline constexpr std::size_t kCreateNameUnits = 63;
inline constexpr std::uint32_t kCreateOutputSize = 4;
inline constexpr std::uint32_t kReadBufferSize = 16384;
inline constexpr std::uint32_t kMaxWriteSize = 65536;

// The create request: the name as UTF-16LE, cut to 63 units, NUL-terminated,
// the rest zero.
inline std::array<std::uint8_t, kCreateInputSize> createInput(std::u16string_view name) {
  std::array<std::uint8_t, kCreateInputSize> input{};
  const std::size_t units = name.size() < kCreateNameUnits ? name.size() : kCreateNameUnits;
  for (std::size_t i = 0; i < units; ++i) {
    input[2 * i] = static_cast<std::uint8_t>(name[i] & 0xFF);
    input[2 * i + 1] = static_cast<std::uint8_t>(name[i] >> 8);
  }
  return input;
}

inline std::uint32_t readLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace korvel::driver
