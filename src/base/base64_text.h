// Base64 (RFC 4648, with padding) written as one line: the text that
// CryptBinaryToStringW gives with CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel {

std::u16string base64Text(const std::uint8_t* bytes, std::size_t count);

}  // namespace korvel
