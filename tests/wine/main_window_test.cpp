// The first window of korvel.exe as the desktop sees it.
#include <thread>

#include "wine_case.h"

namespace korvel::wine {
namespace {

RECT expectedWindowRect() {
  const UINT dpi = ::GetDpiForSystem();
  RECT frame{0, 0, ::MulDiv(1180, static_cast<int>(dpi), 96), ::MulDiv(760, static_cast<int>(dpi), 96)};
  ::AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  int w = frame.right - frame.left;
  int h = frame.bottom - frame.top;
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int workW = work.right - work.left;
  const int workH = work.bottom - work.top;
  if (w > workW - 40 || h > workH - 40) {
    const double s = std::min(static_cast<double>(workH - 40) / h, static_cast<double>(workW - 40) / w);
    w = static_cast<int>(w * s);
    h = static_cast<int>(h * s);
  }
  const int x = work.left + (workW - w) / 2;
  const int y = work.top + (workH - h) / 2;
  return {x, y, x + w, y + h};
}

using MainWindow = WineCase;

TEST_F(MainWindow, HasItsClassTitleSizeAndBackground) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr) << "no window of class VXKorvelWindow";
  EXPECT_EQ(windowText(window), L"Korvel");
  ASSERT_TRUE(waitUntil([&] { return ::IsWindowVisible(window) != FALSE; }, 5s));

  RECT actual{};
  ::GetWindowRect(window, &actual);
  const RECT expected = expectedWindowRect();
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.top, expected.top);
  EXPECT_EQ(actual.right - actual.left, expected.right - expected.left);
  EXPECT_EQ(actual.bottom - actual.top, expected.bottom - expected.top);

  // The fake web view paints nothing, so the client area shows the class
  // brush.
  POINT inside{40, 40};
  ::ClientToScreen(window, &inside);
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  COLORREF colour = CLR_INVALID;
  waitUntil(
      [&] {
        HDC screen = ::GetDC(nullptr);
        colour = ::GetPixel(screen, inside.x, inside.y);
        ::ReleaseDC(nullptr, screen);
        return colour == RGB(8, 11, 12);
      },
      3s);
  EXPECT_EQ(colour, RGB(8, 11, 12));

  // The class icon is not readable from outside under Wine; the resource
  // it is loaded from is.
  HMODULE image = ::LoadLibraryExW((Deployment::get().withLoader / "korvel.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(::FindResourceW(image, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)), nullptr)  // RT_GROUP_ICON
      << "no icon group 101 in korvel.exe";
  ::FreeLibrary(image);
}

TEST_F(MainWindow, KeepsToTheMinimumTrackingSize) {
  KorvelRun& korvel = start();
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // A move to a size below the minimum is held at the minimum by the
  // window's answer to WM_GETMINMAXINFO.
  ::SetWindowPos(window, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
  RECT client{};
  ASSERT_TRUE(waitUntil(
      [&] {
        ::GetClientRect(window, &client);
        return client.right >= 590;
      },
      3s));
  EXPECT_EQ(client.right, 590);
  EXPECT_EQ(client.bottom, 380);
}

struct HiddenStart {
  const char* name;
  std::wstring arguments;
  Environment environment;
  bool visible;
};

class StartVisibility : public WineCase, public ::testing::WithParamInterface<HiddenStart> {};

TEST_P(StartVisibility, ShowsTheWindowUnlessToldToStartHidden) {
  KorvelRun& korvel = start(GetParam().arguments, GetParam().environment);
  HWND window = korvel.mainWindow();
  ASSERT_NE(window, nullptr);
  // The status file is written from the running timer, so by then the
  // start-up has passed the point where the window would be shown.
  ASSERT_FALSE(statusText().empty());
  EXPECT_EQ(::IsWindowVisible(window) != FALSE, GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(Wine, StartVisibility,
                         ::testing::Values(HiddenStart{"Plain", L"", {}, true},
                                           HiddenStart{"TrayArgument", L" --tray", {}, false},
                                           HiddenStart{"TrayInsideAWord", L" --trayfoo", {}, false},
                                           HiddenStart{"HiddenVariable", L"", {{L"KORVEL_HIDDEN", L"1"}}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvel::wine
