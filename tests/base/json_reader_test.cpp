#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace korvel {
namespace {

json::ObjectRef parse(const std::u16string& text) { return json::parseObject(text); }

TEST(ParseObject, AcceptsOnlyOneWholeObject) {
  struct Case {
    const char16_t* text;
    bool parses;
  } cases[] = {
      {u"{}", true},
      {u"{\"cmd\":\"quit\"}", true},
      {u"  {\"a\":1}\r", true},  // a trailing carriage return is white space
      {u"", false},
      {u"null", false},
      {u"[1,2]", false},
      {u"42", false},
      {u"\"text\"", false},
      {u"true", false},
      {u"{\"a\":1} {\"b\":2}", false},
      {u"{\"a\":", false},
      {u"{'a':1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text) != nullptr, c.parses) << std::u16string(c.text).size();
}

TEST(ParseObject, RefusesDocumentsNestedTooDeep) {
  std::u16string deep(100000, u'[');
  deep.append(100000, u']');
  EXPECT_EQ(parse(u"{\"ui\":" + deep + u"}"), nullptr);
  std::u16string fine(100, u'[');
  fine.append(100, u']');
  ASSERT_NE(parse(u"{\"ui\":" + fine + u"}"), nullptr);
  // Brackets inside strings do not count.
  EXPECT_NE(parse(u"{\"ui\":\"" + std::u16string(1000, u'[') + u"\"}"), nullptr);
}

TEST(TypedReaders, GiveTheDefaultForMissingOrOtherKinds) {
  const auto o =
      parse(uR"({"on0":0,"off":false,"id":"3","frac":3.9,"neg":-2.5,"name":"Piano 1","nul":null,"t":"true"})");
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(jsonBool(*o, "on0", true));  // 0 is not a boolean
  EXPECT_FALSE(jsonBool(*o, "off", true));
  EXPECT_TRUE(jsonBool(*o, "missing", true));
  EXPECT_FALSE(jsonBool(*o, "t", false));  // "true" is a string
  EXPECT_FALSE(jsonBool(*o, "nul", false));
  EXPECT_EQ(jsonNumber(*o, "id", 0), 0);  // a digit in quotes is not a number
  EXPECT_EQ(jsonNumber(*o, "frac", 0), 3.9);
  EXPECT_EQ(truncateToInt32(jsonNumber(*o, "frac", 0)), 3);
  EXPECT_EQ(truncateToInt32(jsonNumber(*o, "neg", 0)), -2);
  EXPECT_EQ(jsonNumber(*o, "nul", 7), 7);
  EXPECT_EQ(jsonString(*o, "name"), u"Piano 1");
  EXPECT_EQ(jsonString(*o, "frac"), u"");
  EXPECT_EQ(jsonString(*o, "missing"), u"");
}

TEST(TypedReaders, ReadNonAsciiStrings) {
  const auto o = parse(u"{\"name\":\"\u00C9cho \U0001F3B9\",\"esc\":\"a\\u0041\\n\"}");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(jsonString(*o, "name"), u"\u00C9cho \U0001F3B9");
  EXPECT_EQ(jsonString(*o, "esc"), u"aA\n");
}

TEST(Truncation, SaturatesOutsideTheRange) {
  EXPECT_EQ(truncateToInt32(3e10), 2147483647);
  EXPECT_EQ(truncateToInt32(-3e10), -2147483647 - 1);
  EXPECT_EQ(truncateToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(truncateToInt64(-1.9), -1);
  EXPECT_EQ(static_cast<std::uint32_t>(truncateToInt64(4294967297.0)), 1u);  // the low 32 bits
}

TEST(ChannelMask, KeepsTheLow16BitsOfTheIntegerPart) {
  const std::pair<double, std::uint16_t> cases[] = {
      {8589934593.0, 1},  // 2^33 + 1
      {4294967297.0, 1},  // 2^32 + 1
      {-1.0, 65535},      // -1 in 16 bits
      {-65537.0, 65535},  // -(2^16 + 1)
      {65539.8, 3},       // fraction cut first
      {-0.9, 0},
      {1e300, 65535},  // beyond the 64-bit range: its largest value
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [value, mask] : cases) EXPECT_EQ(channelMaskFromNumber(value), mask) << value;
}

TEST(RaisingAccessors, RaiseForOtherKindsOnly) {
  const auto o = parse(uR"({"guard":{"maxRate":10},"ports":[{"id":1},2],"joins":[3,"x"]})");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(jsonNumber(json::memberObject(*o, "guard"), "maxRate", 0), 10);
  EXPECT_THROW(json::memberObject(*o, "ports"), json::JsonKindError);
  EXPECT_THROW(json::memberArray(*o, "guard"), json::JsonKindError);
  EXPECT_THROW(json::memberValue(*o, "missing"), json::JsonKindError);
  const auto& ports = json::memberArray(*o, "ports");
  ASSERT_EQ(json::arraySize(ports), 2u);
  EXPECT_NO_THROW(json::elementObject(ports, 0));
  EXPECT_THROW(json::elementObject(ports, 1), json::JsonKindError);
  EXPECT_THROW(json::elementObject(ports, 2), json::JsonKindError);
  const auto& joins = json::memberArray(*o, "joins");
  EXPECT_EQ(json::elementNumber(joins, 0), 3);
  EXPECT_THROW(json::elementNumber(joins, 1), json::JsonKindError);
}

TEST(Stringify, GivesJsonThatParsesBackToTheSameValue) {
  const auto o = parse(uR"({"ui":{"tab":"ports","sizes":[1,2.5,null,true],"t":"q\"uote"}})");
  ASSERT_NE(o, nullptr);
  const std::u16string text = json::stringify(json::memberValue(*o, "ui"));
  const auto back = parse(u"{\"v\":" + text + u"}");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(json::memberValue(*back, "v"), json::memberValue(*o, "ui"));
}

}  // namespace
}  // namespace korvel
