#include "portengines/wms/loopback_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace korvel::wms {
namespace {

std::string ascii(const std::u16string& s) { return utf16ToUtf8(s); }

TEST(LoopbackNames, PianoOneGivesTheKnownTexts) {
  const std::u16string id = loopbackIdentifier(u"Piano 1");
  EXPECT_EQ(ascii(id), "vxkpiano13ae255f1");
  EXPECT_EQ(ascii(loopbackKey(u"Piano 1")), "{5a3c9e21-b7d4-4f06-8000-1cd83ae255f1}");
  EXPECT_EQ(ascii(loopbackDevicePath(id)),
            "\\\\?\\swd#midisrv#midiu_loop_b_vxkpiano13ae255f1b#{e7cce071-3c03-423f-88d3-f1045d02552b}");
  EXPECT_EQ(ascii(loopbackDeviceInstance(id)), "SWD\\MIDISRV\\MIDIU_LOOP_A_VXKPIANO13AE255F1A");
}

TEST(LoopbackNames, IdentifierKeepsTwelveLettersAndDigits) {
  const std::u16string name = u"My Very Long Port Name 123";
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x", nameHash(name));
  EXPECT_EQ(ascii(loopbackIdentifier(name)), std::string("vxkmyverylongpo") + hash);
}

TEST(LoopbackNames, HashFoldsOnlyAsciiLettersAndCountsEveryUnit) {
  // Names that differ in ASCII case share their pair.
  EXPECT_EQ(nameHash(u"PIANO 1"), nameHash(u"piano 1"));
  EXPECT_EQ(loopbackKey(u"PIANO 1"), loopbackKey(u"Piano 1"));
  EXPECT_EQ(loopbackIdentifier(u"PIANO 1"), loopbackIdentifier(u"Piano 1"));
  // Other letters are not folded, and units outside the kept set still count.
  EXPECT_NE(nameHash(u"\u00C4"), nameHash(u"\u00E4"));
  EXPECT_NE(nameHash(u"Piano\t1"), nameHash(u"Piano1"));
  EXPECT_NE(loopbackIdentifier(u"Piano\t1"), loopbackIdentifier(u"Piano1"));
  // The empty name still gives the fixed parts and the hash of nothing.
  EXPECT_EQ(ascii(loopbackIdentifier(u"")), "vxk811c9dc5");
}

}  // namespace
}  // namespace korvel::wms
