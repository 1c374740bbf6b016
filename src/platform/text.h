// Text inside Korvel is UTF-16. These are the only conversions to and from
// UTF-8, and the one comparison that port and device names go through.
#pragma once

#include <string>
#include <string_view>

namespace korvel {

// Lenient both ways: a byte sequence that is not UTF-8 becomes U+FFFD (one
// per maximal invalid subpart), a lone surrogate becomes U+FFFD. Nothing is
// ever rejected.
std::u16string utf8ToUtf16(std::string_view bytes);
std::string utf16ToUtf8(std::u16string_view text);

// Plain ASCII text as UTF-16, for literals.
std::u16string asciiToUtf16(std::string_view ascii);

// Ordinal comparison ignoring letter case, unit by unit, the way Windows'
// _wcsicmp compares in the "C" locale: A-Z fold to a-z, every other unit is
// compared as it is.
char16_t foldCase(char16_t unit);
int compareNoCase(std::u16string_view a, std::u16string_view b);
inline bool namesEqual(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && compareNoCase(a, b) == 0;
}

}  // namespace korvel
