/*
 * Turns the creating thread into a target for posted work. create registers a window class once
 * and makes a hidden message-only window, and post moves each task onto the heap and sends its
 * pointer in a private message. procedure takes the task back and runs it on the owner thread, and
 * the destructor frees any tasks still queued.
 */
#include "platform/frame/win32/window_thread.h"

namespace qm::platform::frame::win32 {
namespace {

constexpr wchar_t kClass[] = L"QmAgentWindowThread";
constexpr UINT kRunWork = WM_APP + 1;

using Work = std::function<void()>;

}  // namespace

LRESULT CALLBACK WindowThread::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunWork) {
    // The procedure owns the boxed task from here and frees it after running it.
    std::unique_ptr<Work> work(reinterpret_cast<Work*>(lparam));
    if (work && *work) (*work)();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::shared_ptr<WindowThread> WindowThread::create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The class is registered only the first time; later calls find it and reuse it.
  if (!GetClassInfoExW(GetModuleHandleW(nullptr), kClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &WindowThread::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    if (!RegisterClassExW(&wc)) return nullptr;
  }
  HWND hwnd = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                              nullptr);
  if (!hwnd) return nullptr;
  return std::shared_ptr<WindowThread>(new WindowThread(hwnd, GetCurrentThreadId()));
}

WindowThread::~WindowThread() {
  if (GetCurrentThreadId() != owner_) return;  // a window belongs to its thread
  // Work still queued is dropped, not run; taken out before the window goes with its messages.
  MSG message;
  while (PeekMessageW(&message, hwnd_, kRunWork, kRunWork, PM_REMOVE))
    delete reinterpret_cast<Work*>(message.lParam);
  DestroyWindow(hwnd_);
}

bool WindowThread::post(std::function<void()> work) {
  // Ownership passes along with the message; the task is freed here only if posting fails.
  auto* queued = new Work(std::move(work));
  if (PostMessageW(hwnd_, kRunWork, 0, reinterpret_cast<LPARAM>(queued))) return true;
  delete queued;
  return false;
}

bool WindowThread::is_current() const { return GetCurrentThreadId() == owner_; }

}  // namespace qm::platform::frame::win32
