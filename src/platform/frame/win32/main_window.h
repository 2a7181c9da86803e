#pragma once
// The native window of one window setting: its class, size, minimum and maximum inner size,
// position, title, decorations and the executable's icon group.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <functional>
#include <memory>

#include "common/result.h"
#include "context/app_context.h"

namespace qm::platform::frame::win32 {

// The executable's icon group.
inline constexpr WORD kIconGroupId = 32512;

struct WindowEvents {
  std::function<void(const RECT& client)> resized;
  std::function<void()> focused;
  // The window is being destroyed (closed by the user or by the frame).
  std::function<void()> destroyed;
};

class MainWindow {
 public:
  // Makes the window from `settings` (sizes in logical pixels), with the icons of the group
  // kIconGroupId in `icon_module`. Not yet shown.
  static Result<std::unique_ptr<MainWindow>, Diagnostic> create(const context::WindowSettings& settings,
                                                    HMODULE icon_module, WindowEvents events);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  // Destroys the window if it still exists.
  ~MainWindow();

  HWND hwnd() const { return hwnd_; }
  // Shows it as the settings ask (maximised, focused or not at all).
  void show();
  void destroy();
  RECT client_rect() const;

 private:
  MainWindow(const context::WindowSettings& settings, WindowEvents events);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  SIZE outer_size(double client_width, double client_height) const;

  context::WindowSettings settings_;
  WindowEvents events_;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  HWND hwnd_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
};

}  // namespace qm::platform::frame::win32
