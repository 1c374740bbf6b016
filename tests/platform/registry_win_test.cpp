#include <windows.h>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace korvel::platform {
namespace {

// The runtime's folder is read from the 32-bit view of either hive, where
// the 32-bit updater writes it.
class RealRegistry32 : public ::testing::Test {
 protected:
  static constexpr wchar_t kKey[] = L"Software\\KorvelTest\\ClientState";
  static constexpr char16_t kPath[] = u"Software\\KorvelTest\\ClientState";

  void TearDown() override {
    for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
      ::RegDeleteKeyExW(HKEY_CURRENT_USER, kKey, view, 0);
      ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, view, 0);
    }
  }

  static bool put(HKEY hive, REGSAM view, const wchar_t* value, const wchar_t* text) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(hive, kKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LONG status = ::RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                         static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    return status == ERROR_SUCCESS;
  }
};

TEST_F(RealRegistry32, ReadsTheThirtyTwoBitViewOfEitherHive) {
  Registry& registry = realFacility<Registry>();
  ASSERT_TRUE(put(HKEY_CURRENT_USER, KEY_WOW64_32KEY, L"EBWebView", L"C:\\Edge\\120.0.2210.91"));
  std::u16string text;
  EXPECT_EQ(registry.getString32(RegHive::CurrentUser, kPath, u"EBWebView", 1024, text), kRegSuccess);
  EXPECT_EQ(text, u"C:\\Edge\\120.0.2210.91");
  // A buffer too small for the text and its terminator.
  EXPECT_EQ(registry.getString32(RegHive::CurrentUser, kPath, u"EBWebView", 20, text), kRegMoreData);
  EXPECT_EQ(registry.getString32(RegHive::CurrentUser, kPath, u"Other", 1024, text), kRegFileNotFound);

  if (!put(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"EBWebView", L"C:\\Only64")) GTEST_SKIP() << "HKLM not writable";
  EXPECT_EQ(registry.getString32(RegHive::LocalMachine, kPath, u"EBWebView", 1024, text), kRegFileNotFound)
      << "the 64-bit view was read";
  ASSERT_TRUE(put(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"EBWebView", L"C:\\Machine32"));
  EXPECT_EQ(registry.getString32(RegHive::LocalMachine, kPath, u"EBWebView", 1024, text), kRegSuccess);
  EXPECT_EQ(text, u"C:\\Machine32");
}

}  // namespace
}  // namespace korvel::platform
