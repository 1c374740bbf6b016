#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/base64_text.h"

namespace korvel {
namespace {

std::u16string systemBase64(const std::vector<std::uint8_t>& bytes) {
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD units = 0;
  if (!::CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &units)) return u"?";
  std::vector<wchar_t> text(units);
  if (!::CryptBinaryToStringW(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &units)) return u"?";
  return std::u16string(reinterpret_cast<const char16_t*>(text.data()), units);
}

TEST(Base64Text, GivesTheSameTextAsTheSystemEncoder) {
  for (std::size_t length : {1u, 2u, 3u, 47u, 48u, 49u, 910u}) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    EXPECT_EQ(base64Text(bytes.data(), bytes.size()), systemBase64(bytes)) << length;
  }
}

}  // namespace
}  // namespace korvel
