/*
 * Fills a buffer with kTokenBytes from getrandom, going on after short reads, and spells it as 32
 * hexadecimal characters, or gives nothing when the call fails.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "shell/webhost/web_token.h"

namespace korvel::webhost {

std::optional<std::string> newToken() {
  std::uint8_t bytes[kTokenBytes];
  std::size_t have = 0;
  while (have < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
    if (n < 0) {
      // A signal arrived before any byte did; ask again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace korvel::webhost
