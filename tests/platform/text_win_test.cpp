#include <windows.h>

#include <gtest/gtest.h>

#include <wchar.h>

#include "platform/text.h"

namespace korvel {
namespace {

// Names are matched as the C runtime's _wcsicmp matches them (the program
// never sets a locale): for every unit that has a lower-case form in
// Unicode, Korvel calls the two equal exactly when _wcsicmp does.
TEST(NamesEqual, AgreesWithTheRuntimesComparisonForEveryCasedUnit) {
  int cased = 0;
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    wchar_t lower[2] = {static_cast<wchar_t>(u), 0};
    ::CharLowerBuffW(lower, 1);
    if (lower[0] == static_cast<wchar_t>(u)) continue;
    ++cased;
    const wchar_t upper[2] = {static_cast<wchar_t>(u), 0};
    const bool runtime = ::_wcsicmp(upper, lower) == 0;
    const std::u16string a(1, static_cast<char16_t>(u));
    const std::u16string b(1, static_cast<char16_t>(lower[0]));
    EXPECT_EQ(namesEqual(a, b), runtime) << std::hex << "U+" << u;
  }
  EXPECT_GT(cased, 26);  // the sweep saw more than the ASCII capitals
}

}  // namespace
}  // namespace korvel
