// The native window of "main", made under Wine up to where the web view would be created:
// title, inner size, minimum size, centring and the executable's icons.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "platform/frame/win32/main_window.h"

namespace qm::platform::frame::win32 {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty wide literal in front joins with QM_AGENT_EXE_W, so the macro has to expand to a
    // string literal. Loading the executable as a data file and image resource maps it without
    // running any of its code, and its icon resources can still be found through the returned
    // handle.
    agent_ = LoadLibraryExW(L"" QM_AGENT_EXE_W, nullptr,
                            LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // On failure the Win32 error code is streamed into the assertion message, so a missing or
    // unreadable executable shows why it could not be loaded.
    ASSERT_NE(agent_, nullptr) << GetLastError();
    // The settings are those of the first window in a context built from an empty asset table;
    // at(0) throws if that context declares no window at all.
    settings_ = context::generate_context(context::AssetTable({}, {}, {})).config.windows.at(0);
  }
  void TearDown() override {
    // The window is destroyed before the module is freed, so the module it was created from stays
    // loaded for as long as the window exists.
    window_.reset();
    if (agent_) FreeLibrary(agent_);
  }
  // Creates the window from the fixture's settings and module, hands it any event callbacks, and
  // shows it. Every test reads the window's state only after this call has returned.
  void make(WindowEvents events = {}) {
    auto made = MainWindow::create(settings_, agent_, std::move(events));
    ASSERT_TRUE(made) << made.error().text;
    window_ = std::move(made).value();
    window_->show();
  }

  HMODULE agent_ = nullptr;
  context::WindowSettings settings_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(MainWindowTest, TitleSizeAndPlaceOfMain) {
  make();
  HWND hwnd = window_->hwnd();
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"QM Agent");
  EXPECT_TRUE(IsWindowVisible(hwnd));

  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, 520);
  EXPECT_EQ(client.bottom - client.top, 480);

  // Each style bit is checked on its own, so a failure names the missing bit in hex instead of
  // reporting one combined mask.
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  for (const LONG bit : {WS_CAPTION, WS_SYSMENU, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX})
    EXPECT_EQ(style & bit, bit) << std::hex << bit;

  // Centred in the work area of its monitor.
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& area = monitor.rcWork;
  // Compares doubled centres instead of halving them, which avoids rounding. For example, a work
  // area from 0 to 1920 sums to 1920, and a 600-wide window at 660..1260 also sums to 1920. The
  // tolerance of 1 allows an odd leftover width to fall to either side.
  EXPECT_LE(std::abs((outer.left + outer.right) - (area.left + area.right)), 1);
  EXPECT_LE(std::abs((outer.top + outer.bottom) - (area.top + area.bottom)), 1);
}

TEST_F(MainWindowTest, CannotBeMadeSmallerThanItsMinimumInnerSize) {
  make();
  HWND hwnd = window_->hwnd();
  MINMAXINFO info{};
  // The maximum is preset to a large value so the test can tell that the window leaves it
  // untouched.
  info.ptMaxTrackSize = POINT{100000, 100000};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT min{0, 0, 440, 470};
  // The 440×470 inner minimum is turned into an outer size with the window's own styles and no
  // menu. The expectation therefore follows the frame metrics of whatever system runs the test.
  AdjustWindowRectEx(&min, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  EXPECT_EQ(info.ptMinTrackSize.x, min.right - min.left);
  EXPECT_EQ(info.ptMinTrackSize.y, min.bottom - min.top);
  EXPECT_EQ(info.ptMaxTrackSize.x, 100000);  // no maximum
  EXPECT_EQ(info.ptMaxTrackSize.y, 100000);
}

TEST_F(MainWindowTest, CarriesTheIconsOfTheExecutablesIconGroup) {
  make();
  HWND hwnd = window_->hwnd();
  const struct {
    WPARAM which;
    int size_metric;
  } icons[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
  for (const auto& icon : icons) {
    // WM_GETICON returns the icon that has been set on the window for that size. A null handle
    // means the window carries no icon of that kind.
    auto handle = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, icon.which, 0));
    ASSERT_NE(handle, nullptr) << icon.which;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(handle, &info));
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap. Its mask then has the icon's width, so the width
    // check still holds.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(icon.size_metric));
    // GetIconInfo hands back bitmap copies that the caller must delete, otherwise each loop pass
    // leaks two GDI objects.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
}

TEST_F(MainWindowTest, ReportsSizeAndDestructionAndClosesOnRequest) {
  std::vector<RECT> sizes;
  int destroyed = 0;
  WindowEvents events;
  events.resized = [&](const RECT& client) { sizes.push_back(client); };
  events.destroyed = [&] { ++destroyed; };
  make(std::move(events));
  HWND hwnd = window_->hwnd();
  // SetWindowPos delivers the size change synchronously on this thread, so the resized callback
  // has already run by the time it returns.
  SetWindowPos(hwnd, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_FALSE(sizes.empty());
  RECT client{};
  GetClientRect(hwnd, &client);
  // The last reported rectangle must be the client area after the resize, not the 900×700 outer
  // size that was requested.
  EXPECT_TRUE(EqualRect(&sizes.back(), &client));

  // WM_CLOSE is sent, not posted, so destruction finishes before the checks below. The test also
  // requires the object to report a null handle afterwards.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(window_->hwnd(), nullptr);
}

}  // namespace
}  // namespace qm::platform::frame::win32
