#include "base/json_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/text.h"

namespace korvel {
namespace {

std::string jsonString(std::u16string_view text) {
  std::u16string out;
  appendJsonString(out, text);
  return utf16ToUtf8(out);
}

TEST(AppendJsonString, EscapesByTheTable) {
  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"", R"("")"},
      {u"Loop A", R"("Loop A")"},
      {u"tab\there", R"("tab\there")"},
      {u"line\nfeed\rreturn", R"("line\nfeed\rreturn")"},
      {u"say \"hi\"", R"("say \"hi\"")"},
      {u"C:\\ports", R"("C:\\ports")"},
      {std::u16string(1, char16_t(0x01)), R"("\u0001")"},
      {std::u16string(1, char16_t(0x08)), R"("\u0008")"},  // no short form for backspace
      {std::u16string(1, char16_t(0x0C)), R"("\u000c")"},  // nor for form feed
      {std::u16string(1, char16_t(0x1B)), R"("\u001b")"},
      {std::u16string(1, char16_t(0x1F)), R"("\u001f")"},
      {u"a/b\u007F", "\"a/b\x7F\""},
      {u"\u201Cmaking\u201D", "\"\xE2\x80\x9Cmaking\xE2\x80\x9D\""},
      {u"\U0001F3B9", "\"\xF0\x9F\x8E\xB9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.written) << utf16ToUtf8(c.text);
}

TEST(AppendJsonString, KeepsBothHalvesOfAPairAsUnits) {
  std::u16string out;
  appendJsonString(out, u"\U0001F3B9");
  EXPECT_EQ(out, std::u16string(u"\"") + char16_t(0xD83C) + char16_t(0xDFB9) + u"\"");
}

TEST(FormatFixed, FollowsPrintfFixedRounding) {
  struct Case {
    double value;
    int decimals;
    const char16_t* text;
  } cases[] = {
      {5.0, 1, u"5.0"},
      {2.0 / 3.0, 2, u"0.67"},
      {0.04, 1, u"0.0"},
      {0.05, 1, u"0.1"},  // 0.05 is stored a little above the half
      {0.15, 1, u"0.1"},  // and 0.15 a little below it
      {0.25, 1, u"0.2"},  // an exact half rounds to even
      {0.35, 1, u"0.3"},
      {2.5, 0, u"2"},
      {120.6, 0, u"121"},
      {120.0019, 1, u"120.0"},
      {-2.5, 1, u"-2.5"},
      {-0.04, 1, u"-0.0"},
      {1e15, 1, u"1000000000000000.0"},
      {0.0, 3, u"0.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatFixed(c.value, c.decimals), c.text) << c.value;
}

TEST(FormatFixed, WritesVeryLargeValuesWhole) {
  const std::u16string text = formatFixed(std::numeric_limits<double>::max(), 1);
  EXPECT_EQ(text.size(), 311u);  // 309 digits, the point and one decimal
  EXPECT_EQ(text.substr(0, 6), u"179769");
  EXPECT_EQ(text.substr(text.size() - 2), u".0");
}

TEST(FormatFixed, GivesValuesWithoutJsonFormAsZero) {
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::quiet_NaN(), 1), u"0.0");
  EXPECT_EQ(formatFixed(std::numeric_limits<double>::infinity(), 0), u"0");
  EXPECT_EQ(formatFixed(-std::numeric_limits<double>::infinity(), 2), u"0.00");
}

TEST(IntegerTexts, ArePlainDecimal) {
  std::u16string out;
  appendInt(out, 0);
  out += u' ';
  appendInt(out, -2147483648LL);
  out += u' ';
  appendUint(out, 65535);
  out += u' ';
  appendUint(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, u"0 -2147483648 65535 18446744073709551615");
}

}  // namespace
}  // namespace korvel
