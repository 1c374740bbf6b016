#include "platform/text.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  std::u16string text;
};

TEST(Utf8ToUtf16, DecodesAndReplacesInvalidSequences) {
  const Utf8Case cases[] = {
      {"ascii", "Loop A", u"Loop A"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x80\x9C", u"\u201C"},
      {"four-byte", "\xF0\x9F\x8E\xB9", u"\U0001F3B9"},
      {"lone FF in the middle",
       "a\xFF"
       "b",
       u"a\uFFFD"
       "b"},
      {"cut sequence at the end", "a\xE2\x80", u"a\uFFFD"},
      {"cut sequence before ascii", "\xE2\x80x", u"\uFFFDx"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"stray continuation", "\x80", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.bytes), c.text) << c.label;
}

TEST(Utf16ToUtf8, EncodesPairsAndReplacesLoneSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"\U0001F3B9"), "\xF0\x9F\x8E\xB9");
  EXPECT_EQ(utf16ToUtf8(u"a\xD800"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf16ToUtf8(u"\u00E9\u201C"), "\xC3\xA9\xE2\x80\x9C");
}

// _wcsicmp in the "C" locale folds A-Z and nothing else.
TEST(NamesEqual, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(namesEqual(u"Loop A", u"LOOP a"));
  EXPECT_TRUE(namesEqual(u"\u00E9cho", u"\u00E9CHO"));
  EXPECT_FALSE(namesEqual(u"\u00C9cho", u"\u00E9cho"));
  EXPECT_FALSE(namesEqual(u"\u041F\u0438\u0430\u043D\u043E", u"\u043F\u0438\u0430\u043D\u043E"));
  EXPECT_FALSE(namesEqual(u"\u0100", u"\u0101"));
  EXPECT_FALSE(namesEqual(u"Loop A", u"Loop A "));
  EXPECT_FALSE(namesEqual(u"Loop", u"Lo0p"));
  EXPECT_FALSE(namesEqual(u"[", u"{"));  // neighbours of the letters fold to nothing
  EXPECT_FALSE(namesEqual(u"@", u"`"));
}

}  // namespace
}  // namespace korvel
