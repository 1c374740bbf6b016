// Text files at Korvel's edges: read as UTF-8 (a byte-order mark tolerated),
// written as UTF-8 without one, always through a ".tmp" file moved over the
// target so that nobody ever sees half a file.
#pragma once

#include <string>

namespace korvel {

// The whole file as UTF-16; the empty text when it cannot be opened, is
// empty or holds only a byte-order mark. Invalid bytes become U+FFFD.
std::u16string readUtf8File(const std::u16string& path);

// Writes `path` + ".tmp", flushes it to stable storage, then moves it over
// `path`. On failure `path` is untouched and the temporary file may remain.
bool writeFileAtomic(const std::u16string& path, std::u16string_view text);

}  // namespace korvel
