// The names a Korvel port gets inside Windows MIDI Services. They are derived
// from the port name alone, so a pair left behind by an earlier run is found
// again by the next port of the same name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::wms {

// Used in endpoint descriptions, endpoint B's name and as the session name.
inline constexpr std::u16string_view kAppName = u"Korvel";

// 32-bit FNV-1a over the UTF-16 units, ASCII letters lowered first.
std::uint32_t nameHash(std::u16string_view text);

// "vxk", at most 12 lowered ASCII letters and digits of the name, then the
// name's hash in 8 lower-case hex digits.
std::u16string loopbackIdentifier(std::u16string_view name);

// The GUID-shaped key that names the pair in the loopback transport.
std::u16string loopbackKey(std::u16string_view name);

// Endpoint B's device interface path, which the connection opens.
std::u16string loopbackDevicePath(std::u16string_view identifier);

// Endpoint A's device instance, present while the pair exists.
std::u16string loopbackDeviceInstance(std::u16string_view identifier);

}  // namespace korvel::wms
