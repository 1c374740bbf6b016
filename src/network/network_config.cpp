#include "network/network_config.h"

namespace korvel::network {

std::optional<std::uint32_t> parseIpv4(std::u16string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::uint32_t part = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - u'0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    address = (address << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != u'.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

std::u16string formatIpv4(std::uint32_t address) {
  std::u16string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out.push_back(u'.');
    const std::uint32_t part = (address >> shift) & 0xFF;
    if (part >= 100) out.push_back(static_cast<char16_t>(u'0' + part / 100));
    if (part >= 10) out.push_back(static_cast<char16_t>(u'0' + part / 10 % 10));
    out.push_back(static_cast<char16_t>(u'0' + part % 10));
  }
  return out;
}

std::u16string formatEndpoint(std::uint32_t address, std::uint16_t port) {
  std::u16string out = formatIpv4(address);
  out.push_back(u':');
  const std::u16string digits = [&] {
    std::u16string d;
    std::uint32_t p = port;
    do {
      d.insert(d.begin(), static_cast<char16_t>(u'0' + p % 10));
      p /= 10;
    } while (p != 0);
    return d;
  }();
  return out + digits;
}

bool isLocalNetwork(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 ||       // 10/8, 172.16/12
         (a >> 16) == 0xC0A8 || (a >> 16) == 0xA9FE ||  // 192.168/16, 169.254/16
         (a >> 24) == 127;
}

}  // namespace korvel::network
