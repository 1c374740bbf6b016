// The per-run secret that a page presents when it opens the WebSocket.
#pragma once

#include <optional>
#include <string>

namespace korvel::webhost {

inline constexpr std::size_t kTokenBytes = 16;  // 128 bits

// kTokenBytes from the system's random source as lower-case hexadecimal;
// nothing when the source cannot be read (the host then does not start,
// rather than run with a guessable token).
std::optional<std::string> newToken();

}  // namespace korvel::webhost
