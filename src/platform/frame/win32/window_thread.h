#pragma once
// The window's thread as the frame's main thread: work posted from any thread runs later, in
// order, inside that thread's message loop (modal loops included), through a message-only window.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <functional>
#include <memory>

#include "platform/frame/main_thread.h"

namespace qm::platform::frame::win32 {

class WindowThread : public MainThread {
 public:
  // On the calling thread, which must run a message loop; null when its window cannot be made.
  static std::shared_ptr<WindowThread> create();
  ~WindowThread() override;
  WindowThread(const WindowThread&) = delete;
  WindowThread& operator=(const WindowThread&) = delete;

  bool post(std::function<void()> work) override;
  bool is_current() const override;

 private:
  WindowThread(HWND hwnd, DWORD owner) : hwnd_(hwnd), owner_(owner) {}
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  HWND hwnd_;
  DWORD owner_;
};

}  // namespace qm::platform::frame::win32
