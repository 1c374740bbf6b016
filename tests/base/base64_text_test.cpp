#include "base/base64_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(Base64Text, MatchesTheStandardVectorsWithPaddingAndNoLineBreaks) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"", u""},
      {"f", u"Zg=="},
      {"fo", u"Zm8="},
      {"foo", u"Zm9v"},
      {"foob", u"Zm9vYg=="},
      {"fooba", u"Zm9vYmE="},
      {"foobar", u"Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), u"+/+/"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Text(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), text) << bytes;
  }
  // Long input stays on one line, where some encoders break every 64 or 76.
  const std::string longInput(300, 'x');
  const std::u16string encoded = base64Text(reinterpret_cast<const std::uint8_t*>(longInput.data()), longInput.size());
  EXPECT_EQ(encoded.size(), 400u);
  EXPECT_EQ(encoded.find_first_of(u"\r\n"), std::u16string::npos);
}

}  // namespace
}  // namespace korvel
