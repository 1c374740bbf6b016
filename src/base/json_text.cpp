/*
 * Appends JSON value texts to a string the caller owns, so a message grows in one buffer. Numbers
 * are formatted by std::to_chars, which ignores the locale and so always writes a point, into a
 * stack buffer that appendAscii then widens to UTF-16.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>

namespace korvel {

void appendJsonString(std::u16string& out, std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  out.push_back(u'"');
  for (char16_t u : text) {
    switch (u) {
      case u'\t': out.append(u"\\t"); break;
      case u'\n': out.append(u"\\n"); break;
      case u'\r': out.append(u"\\r"); break;
      case u'"': out.append(u"\\\""); break;
      case u'\\': out.append(u"\\\\"); break;
      default:
        if (u < 0x20) {
          const char16_t esc[6] = {u'\\', u'u', u'0', u'0', kHex[u >> 4], kHex[u & 0xF]};
          out.append(esc, 6);
        } else {
          out.push_back(u);
        }
    }
  }
  out.push_back(u'"');
}

void appendAscii(std::u16string& out, std::string_view piece) {
  const std::size_t at = out.size();
  out.resize(at + piece.size());
  // Without the unsigned cast, a byte above 0x7F could be sign-extended, 0xE9 to 0xFFE9.
  for (std::size_t i = 0; i < piece.size(); ++i) out[at + i] = static_cast<unsigned char>(piece[i]);
}

void appendFixed(std::u16string& out, double value, int decimals) {
  if (!std::isfinite(value)) value = 0.0;
  if (decimals < 0) decimals = 0;
  // Room for the integer digits of the largest double (309), the point and
  // the decimals; "%.*f" into a 64-character buffer would cut such values.
  char buf[400];
  // With the decimals capped at 60, a sign, 309 digits, the point and the decimals take at most
  // 371 characters.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals > 60 ? 60 : decimals);
  if (res.ec != std::errc()) {
    appendAscii(out, "0");
    return;
  }
  appendAscii(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

std::u16string formatFixed(double value, int decimals) {
  std::u16string out;
  appendFixed(out, value, decimals);
  return out;
}

void appendInt(std::u16string& out, std::int64_t value) {
  char buf[24];
  // The longest value, -9223372036854775808, takes 20 characters, so this cannot run out of room.
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  appendAscii(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

void appendUint(std::u16string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  appendAscii(out, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

}  // namespace korvel
