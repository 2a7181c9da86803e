#pragma once
// Starts the installed WebView2 runtime without Microsoft's loader library, the way open
// loaders do. Microsoft does not document any of this:
//   - the runtime's folder is the string value "EBWebView" of
//     Software\Microsoft\EdgeUpdate\ClientState\{runtime id} (HKLM's 32-bit view, then HKCU),
//     its last component the version;
//   - the client library is <folder>\EBWebView\<arch>\EmbeddedBrowserWebView.dll;
//   - it exports CreateWebViewEnvironmentWithOptionsInternal(bool, int runtime kind, user data
//     folder, options, completion handler).
// Every one of these is checked before use; a fact that no longer holds means that no usable
// runtime is there, as does a start that answers "not found" or "uninstalled". Any other
// failure of the start is the installed runtime's own.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <functional>
#include <string>

#include "common/result.h"
#include "platform/frame/win32/com.h"
#include "platform/frame/win32/runtime_lookup.h"
#include "platform/frame/win32/webview2_abi.h"

namespace qm::platform::frame::win32 {

using CreateEnvironmentInternal = HRESULT(STDMETHODCALLTYPE*)(
    bool, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct RuntimeStartDeps {
  RegistryDeps registry;
  std::function<bool(const std::wstring& path)> file_exists;
  // Loads the library for the life of the process and returns its export, or null.
  std::function<FARPROC(const std::wstring& path, const char* name)> load_export;
  static RuntimeStartDeps system();
};

// The oldest runtime that carries the interfaces the frame uses.
inline constexpr RuntimeVersion kOldestRuntime{86, 0, 616, 0};

// Why the runtime did not start.
struct RuntimeStartFailure {
  // No usable runtime is there (the missing-runtime dialog's case); otherwise the installed
  // runtime failed for another reason (its data folder refused, the disk full, ...).
  bool runtime_missing = false;
  Diagnostic cause;
};

// The start's outcomes that mean no runtime is installed: not found, or uninstalled meanwhile.
bool means_runtime_missing(HRESULT outcome);

// The client library of the installed runtime, machine-wide first, then the user's.
Result<std::wstring, Diagnostic> locate_client_library(const RuntimeStartDeps& deps);

using EnvironmentReady =
    std::function<void(Result<ComRef<webview2::ICoreWebView2Environment>, RuntimeStartFailure>)>;

// Finds and starts the installed runtime with `user_data_folder` (no browser folder, no
// options). On success `ready` is called later, on this thread's message loop, exactly once,
// with the environment or an error; on an error here it is never called.
Result<void, RuntimeStartFailure> start_installed_runtime(const RuntimeStartDeps& deps,
                                                          const std::wstring& user_data_folder,
                                                          EnvironmentReady ready);

}  // namespace qm::platform::frame::win32
