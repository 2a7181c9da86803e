/*
 * Tells the user that no WebView2 runtime was found. It prefers the common controls' task dialog,
 * whose text links to the download page, and falls back to a plain message box with the address
 * written out. TaskDialogIndirect is looked up at run time with GetProcAddress, so a comctl32
 * without it, or a failing call, leads to the message box rather than a load error.
 */
#include "platform/frame/win32/runtime_missing_dialog.h"

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "platform/frame/win32/com.h"

namespace qm::platform::frame::win32 {
namespace {

// Kept in a function-local static so the pointer handed to the task dialog as its content stays
// valid for the whole call.
const std::wstring& dialog_text() {
  static const std::wstring text =
      std::wstring(L"No WebView2 runtime was found on this computer. Install it from <a href=\"") +
      kRuntimeDownloadPage +
      L"\">Microsoft's WebView2 download page</a>.\n\nIf the WebView2 runtime is already installed, it may "
      L"be "
      L"installed for another user account only.";
  return text;
}

// On a link click lparam is the clicked href, and the only link is the download page; it is opened
// with the shell's default handler. Every other notification passes through with S_OK.
HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

}  // namespace

void show_runtime_missing_dialog() {
  // The task dialog lives in version 6 of the common controls, which the executable's manifest selects.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  const auto task_dialog =
      controls ? export_as<TaskDialogIndirectFn>(GetProcAddress(controls, "TaskDialogIndirect")) : nullptr;
  if (task_dialog) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = dialog_text().c_str();
    config.pfCallback = &on_dialog_event;
    int button = 0;
    if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return;
  }
  // Without the task dialog: the same words with the address written out.
  const std::wstring plain =
      std::wstring(L"No WebView2 runtime was found on this computer. Install it from ") +
      kRuntimeDownloadPage +
      L"\n\nIf the WebView2 runtime is already installed, it may be installed for another "
      L"user account only.";
  MessageBoxW(nullptr, plain.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace qm::platform::frame::win32
