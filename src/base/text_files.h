// Text files at Korvel's edges: read as UTF-8 (a byte-order mark tolerated),
// written as UTF-8 without one, always through a ".tmp" file moved over the
// target so that nobody ever sees half a file.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// The whole file as UTF-16; the empty text when it cannot be opened, is
// empty or holds only a byte-order mark. Invalid bytes become U+FFFD.
std::u16string readUtf8File(const std::u16string& path);

// The text of a file's bytes: a leading byte-order mark dropped, invalid
// bytes become U+FFFD. For callers that must tell an unreadable file from an
// empty one and so read the bytes themselves.
std::u16string decodeUtf8Text(std::string_view bytes);

// Writes a new temporary file beside `path` (a random name ending in ".tmp",
// which no link or other file in the folder can stand in for), flushes it to
// stable storage, then moves it over `path`. On failure `path` is untouched
// and the temporary file is gone.
bool writeFileAtomic(const std::u16string& path, std::u16string_view text);

}  // namespace korvel
