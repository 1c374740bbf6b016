/*
 * Turns a port name into the identifier, key and device names of its loopback pair. All of them
 * rest on nameHash and use no stored state, so equal names give equal results in every run.
 * Changing a prefix or the hash would stop pairs made earlier from being found.
 */
#include "portengines/wms/loopback_names.h"

namespace korvel::wms {

namespace {

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }
char16_t upperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }
bool isAsciiAlnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// Writes the highest digit first and pads with zeros: 0x2B in 4 digits gives "002b". Bits above
// the requested digits are dropped.
void appendHex(std::u16string& out, std::uint32_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

std::uint32_t nameHash(std::u16string_view text) {
  std::uint32_t hash = 0x811C9DC5u;
  for (char16_t unit : text) {
    // Mixes in a whole 16-bit unit at a time. "MIDI" and "midi" hash alike, while letters outside
    // ASCII keep their case.
    hash ^= static_cast<std::uint16_t>(lowerAscii(unit));
    hash *= 16777619u;
  }
  return hash;
}

std::u16string loopbackIdentifier(std::u16string_view name) {
  std::u16string id = u"vxk";
  for (char16_t unit : name) {
    // 15 is the 3 units of "vxk" plus 12 from the name. "Port 1" and "Port-1" both shorten to
    // "vxkport1"; the hash added below tells them apart. With 8 hash digits an identifier has at
    // most 23 units.
    if (id.size() >= 15) break;
    if (isAsciiAlnum(unit)) id.push_back(lowerAscii(unit));
  }
  appendHex(id, nameHash(name), 8);
  return id;
}

std::u16string loopbackKey(std::u16string_view name) {
  std::u16string key = u"{5a3c9e21-b7d4-4f06-8000-";
  // These 4 digits are the same for every name; with the 8 that follow they fill the 12-digit last
  // group of the GUID form.
  appendHex(key, nameHash(u"vxk") & 0xFFFFu, 4);
  appendHex(key, nameHash(name), 8);
  key.push_back(u'}');
  return key;
}

std::u16string loopbackDevicePath(std::u16string_view identifier) {
  std::u16string path = u"\\\\?\\swd#midisrv#midiu_loop_b_";
  path.append(identifier);
  path.append(u"b#{e7cce071-3c03-423f-88d3-f1045d02552b}");
  return path;
}

std::u16string loopbackDeviceInstance(std::u16string_view identifier) {
  std::u16string instance = u"SWD\\MIDISRV\\MIDIU_LOOP_A_";
  instance.append(identifier);
  instance.push_back(u'A');
  // Upper-cases the whole string, including the identifier's lower-case letters and hex digits.
  for (char16_t& c : instance) c = upperAscii(c);
  return instance;
}

}  // namespace korvel::wms
