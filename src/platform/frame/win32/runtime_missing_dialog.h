#pragma once
// The frame's modal "Error" task dialog for a machine without a WebView2 runtime: the error
// icon, an OK button, a link to Microsoft's download page.

namespace qm::platform::frame::win32 {

inline constexpr wchar_t kRuntimeDownloadPage[] =
    L"https://developer.microsoft.com/microsoft-edge/webview2#download-section";

// Returns when the user has closed it.
void show_runtime_missing_dialog();

}  // namespace qm::platform::frame::win32
