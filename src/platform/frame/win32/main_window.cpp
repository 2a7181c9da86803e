/*
 * Creates and drives one Win32 window for a window setting. create registers the shared class,
 * turns logical sizes into outer pixel sizes, places and creates the window, then attaches the
 * object through GWLP_USERDATA and swaps in procedure. From then on, handle applies the size
 * limits and the close rule, and it reports resizing, focus and destruction through WindowEvents.
 * WM_DESTROY detaches the object and clears hwnd_, so later messages and destroy() calls do
 * nothing to it.
 */
#include "platform/frame/win32/main_window.h"

#include <cmath>
#include <limits>

#include "platform/win32/utf16.h"

namespace qm::platform::frame::win32 {
namespace {

constexpr wchar_t kWindowClass[] = L"QmAgentWindow";

int pixels(double logical) {
  // The process declares no DPI awareness, so the system scales: one logical pixel is one pixel here.
  if (!(logical >= 0)) return 0;
  // Values above a million pixels are clamped, so the rounded result always fits in an int.
  if (logical > 1e6) return 1000000;
  return static_cast<int>(std::lround(logical));
}

bool register_class() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Every window shares one class, so after the first registration the lookup succeeds and nothing
  // is registered again.
  if (GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &wc)) return true;
  // The failed lookup may have written into wc, so it is cleared before being filled.
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its object is attached
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

MainWindow::MainWindow(const context::WindowSettings& settings, WindowEvents events)
    : settings_(settings), events_(std::move(events)) {
  if (settings.decorations) {
    style_ = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (settings.resizable) style_ |= WS_THICKFRAME;
    // A maximise box appears only on a resizable window.
    if (settings.maximizable && settings.resizable) style_ |= WS_MAXIMIZEBOX;
    if (settings.minimizable) style_ |= WS_MINIMIZEBOX;
  } else {
    // Without decorations the window has no caption or system menu; it can still have a sizing
    // border when resizable.
    style_ = WS_POPUP;
    if (settings.resizable) style_ |= WS_THICKFRAME;
  }
  // Keeps the window from painting over its child windows.
  style_ |= WS_CLIPCHILDREN;
  if (settings.always_on_top) ex_style_ |= WS_EX_TOPMOST;
  if (settings.skip_taskbar) ex_style_ |= WS_EX_TOOLWINDOW;
  if (!settings.focusable) ex_style_ |= WS_EX_NOACTIVATE;
}

Result<std::unique_ptr<MainWindow>, Diagnostic> MainWindow::create(const context::WindowSettings& settings,
                                                       HMODULE icon_module, WindowEvents events) {
  if (!register_class()) return diagnose("the native window class cannot be registered");
  const auto title = platform::win32::to_utf16(settings.title);
  if (!title) return diagnose("the window title is not valid UTF-8");
  std::unique_ptr<MainWindow> window(new MainWindow(settings, std::move(events)));

  // The settings give the inner size, and outer_size adds the frame that style_ and ex_style_ draw
  // around it.
  const SIZE size = window->outer_size(settings.width, settings.height);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // An explicit position is used only when both coordinates are set; otherwise centring is tried,
  // and failing that the system chooses.
  if (settings.x && settings.y) {
    x = pixels(*settings.x);
    y = pixels(*settings.y);
  } else if (settings.center) {
    // The work area of the monitor the window would open on (the primary one for a new window).
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& area = monitor.rcWork;
      // For example, a work area 1920 wide starting at 0 and a window 1000 wide give x = 460.
      x = area.left + (area.right - area.left - size.cx) / 2;
      y = area.top + (area.bottom - area.top - size.cy) / 2;
    }
  }
  HWND hwnd = CreateWindowExW(window->ex_style_, kWindowClass, title->c_str(), window->style_, x, y, size.cx,
                              size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd)
    return diagnose("the native window cannot be created (error " + std::to_string(GetLastError()) + ")");
  window->hwnd_ = hwnd;
  // The object is stored before the procedure is swapped in, so the first message procedure sees
  // already finds it; messages sent earlier went to DefWindowProcW.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window.get()));
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::procedure));
  // CreateWindowEx sizes the window before our procedure is attached: apply the limits now.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);

  // Greying Close in the system menu matches WM_CLOSE being ignored in handle for such a window.
  if (!settings.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // Each icon is loaded at the system's size for its kind; one that fails to load is simply not
  // set.
  if (icon_module) {
    window->big_icon_ =
        static_cast<HICON>(LoadImageW(icon_module, MAKEINTRESOURCEW(kIconGroupId), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    window->small_icon_ =
        static_cast<HICON>(LoadImageW(icon_module, MAKEINTRESOURCEW(kIconGroupId), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    if (window->big_icon_)
      SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(window->big_icon_));
    if (window->small_icon_)
      SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(window->small_icon_));
  }
  return window;
}

MainWindow::~MainWindow() {
  destroy();
  if (big_icon_) DestroyIcon(big_icon_);
  if (small_icon_) DestroyIcon(small_icon_);
}

void MainWindow::destroy() {
  if (hwnd_) DestroyWindow(hwnd_);  // WM_DESTROY clears hwnd_
}

void MainWindow::show() {
  // An invisible window is never shown, and a window without a handle has been destroyed.
  if (!hwnd_ || !settings_.visible) return;
  int command = settings_.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  // A maximised window is always shown activated; otherwise a window that asks for no focus is
  // shown without activation.
  if (!settings_.focus && !settings_.maximized) command = SW_SHOWNOACTIVATE;
  ShowWindow(hwnd_, command);
  UpdateWindow(hwnd_);
  if (settings_.focus) SetForegroundWindow(hwnd_);
}

RECT MainWindow::client_rect() const {
  RECT rect{};
  if (hwnd_) GetClientRect(hwnd_, &rect);
  return rect;
}

SIZE MainWindow::outer_size(double client_width, double client_height) const {
  RECT rect{0, 0, pixels(client_width), pixels(client_height)};
  // FALSE: the window has no menu bar, so no menu height is added.
  AdjustWindowRectEx(&rect, style_, FALSE, ex_style_);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* window = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A null pointer means the object is not attached yet or was detached in WM_DESTROY.
  if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
  return window->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // Copied because WM_DESTROY, which runs inside the DestroyWindow call below, sets hwnd_ to null.
  HWND hwnd = hwnd_;
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (settings_.min_width || settings_.min_height) {
        // Only the dimensions that are set are applied; the missing one is computed from 0 and
        // then ignored.
        const SIZE min = outer_size(settings_.min_width.value_or(0), settings_.min_height.value_or(0));
        if (settings_.min_width) info->ptMinTrackSize.x = min.cx;
        if (settings_.min_height) info->ptMinTrackSize.y = min.cy;
      }
      if (settings_.max_width || settings_.max_height) {
        // A missing maximum is computed from a million pixels and is likewise not applied.
        const SIZE max = outer_size(settings_.max_width.value_or(1e6), settings_.max_height.value_or(1e6));
        if (settings_.max_width) info->ptMaxTrackSize.x = max.cx;
        if (settings_.max_height) info->ptMaxTrackSize.y = max.cy;
      }
      return 0;
    }
    case WM_SIZE:
      // No size is passed on while the window is minimised.
      if (events_.resized && wparam != SIZE_MINIMIZED) events_.resized(client_rect());
      return 0;
    case WM_SETFOCUS:
      if (events_.focused) events_.focused();
      return 0;
    case WM_CLOSE:
      // This also ignores Alt+F4 and the caption's close button for a window that must not be
      // closed.
      if (!settings_.closable) return 0;
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY: {
      // The pointer and handle are cleared before the event, so messages that arrive during
      // teardown go to DefWindowProcW and destroy() no longer calls DestroyWindow.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      if (events_.destroyed) events_.destroyed();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace qm::platform::frame::win32
