#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/dynlib.h"

namespace korvel::platform {
namespace {

std::u16string systemFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  const UINT n = ::GetSystemDirectoryW(buffer.data(), MAX_PATH);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

// A library beside the program is loaded by its full path only; a bare
// name would be looked for along the search path, which Korvel never uses.
TEST(RealLibraries, LoadByFullPathOnly) {
  DynamicLibraries& libraries = realFacility<DynamicLibraries>();
  ModuleHandle module = libraries.loadLibraryAt(systemFolder() + u"\\version.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(libraries.findSymbol(module, "GetFileVersionInfoSizeW"), nullptr);
  EXPECT_EQ(libraries.findSymbol(module, "NoSuchExport"), nullptr);
  libraries.freeLibrary(module);

  EXPECT_EQ(libraries.loadLibraryAt(u"version.dll"), nullptr);
  EXPECT_EQ(libraries.loadLibraryAt(systemFolder() + u"\\no-such-library.dll"), nullptr);
}

}  // namespace
}  // namespace korvel::platform
