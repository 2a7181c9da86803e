/*
 * Finds the installed runtime's client library from the registry and file checks in
 * RuntimeStartDeps, loads its internal environment-creation export and starts it. Each way this
 * can go wrong becomes a RuntimeStartFailure whose flag tells a missing runtime apart from a
 * failing one. locate_client_library must succeed before start_installed_runtime loads anything.
 * The completion handler and the synchronous failure path share one pending slot that holds
 * `ready`, so at most one of them can call it.
 */
#include "platform/frame/win32/runtime_start.h"

#include <memory>
#include <optional>
#include <vector>

namespace qm::platform::frame::win32 {
namespace {

using webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
using webview2::ICoreWebView2Environment;

constexpr const char* kCreateExport = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr int kInstalledRuntime = 0;  // 1 would be a fixed-version runtime folder

const wchar_t* architecture_folder() {
#if defined(_M_ARM64) || defined(__aarch64__)
  return L"arm64";
#elif defined(_M_X64) || defined(__x86_64__)
  return L"x64";
#else
  return L"x86";
#endif
}

std::wstring last_component(const std::wstring& path) {
  std::wstring trimmed = path;
  while (!trimmed.empty() && (trimmed.back() == L'\\' || trimmed.back() == L'/')) trimmed.pop_back();
  const auto slash = trimmed.find_last_of(L"\\/");
  return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

RuntimeStartFailure runtime_missing(std::string cause) { return {true, diagnose(std::move(cause))}; }

// The flag comes from the HRESULT, so only not-found and uninstalled count as a missing runtime.
// The HRESULT's text is appended to the cause so the diagnostic carries it.
RuntimeStartFailure runtime_failed(HRESULT outcome, std::string cause) {
  return {means_runtime_missing(outcome), diagnose(std::move(cause) + " (" + hresult_text(outcome) + ")")};
}

}  // namespace

bool means_runtime_missing(HRESULT outcome) {
  return outcome == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
         outcome == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

RuntimeStartDeps RuntimeStartDeps::system() {
  RuntimeStartDeps deps;
  deps.registry = RegistryDeps::system();
  deps.file_exists = [](const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  deps.load_export = [](const std::wstring& path, const char* name) -> FARPROC {
    // Kept loaded for the life of the process: the runtime's objects live in it.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module ? GetProcAddress(module, name) : nullptr;
  };
  return deps;
}

Result<std::wstring, Diagnostic> locate_client_library(const RuntimeStartDeps& deps) {
  const std::wstring state =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + std::wstring(kStableRuntimeId);
  const HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
  bool any_folder = false;
  for (const HKEY root : roots) {
    const auto folder = deps.registry.read_string(root, state, L"EBWebView", KEY_WOW64_32KEY);
    if (!folder || folder->empty()) continue;
    any_folder = true;
    const auto version = parse_runtime_version(last_component(*folder));
    if (!version || *version < kOldestRuntime) continue;
    std::wstring library = *folder;
    // The folder was checked to be non-empty above, so back() is valid here.
    if (library.back() != L'\\' && library.back() != L'/') library += L'\\';
    library += L"EBWebView\\" + std::wstring(architecture_folder()) + L"\\EmbeddedBrowserWebView.dll";
    if (deps.file_exists(library)) return library;
  }
  return diagnose(any_folder ? "the installed WebView2 runtime has no usable client library"
                             : "the installed WebView2 runtime's folder is not recorded");
}

Result<void, RuntimeStartFailure> start_installed_runtime(const RuntimeStartDeps& deps,
                                                          const std::wstring& user_data_folder,
                                                          EnvironmentReady ready) {
  auto library = locate_client_library(deps);
  if (!library) return runtime_missing(std::move(library).take_error().text);
  const auto create = export_as<CreateEnvironmentInternal>(deps.load_export(*library, kCreateExport));
  if (!create) return runtime_missing("the installed WebView2 runtime's client library cannot be loaded");

  // Answered once: by the completion, or not at all when the call itself fails.
  auto pending = std::make_shared<std::optional<EnvironmentReady>>(std::move(ready));
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [pending](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        // The slot is empty when the start already failed synchronously or a completion was
        // already delivered. The callback is moved out and the slot cleared before it runs, so a
        // second completion, even one that re-enters, finds nothing to call.
        if (!*pending) return S_OK;
        EnvironmentReady done = std::move(**pending);
        pending->reset();
        if (FAILED(result) || !environment) {
          done(runtime_failed(FAILED(result) ? result : E_POINTER, "the WebView2 runtime did not start"));
          return S_OK;
        }
        // Checked, not assumed: the object must answer as the environment we declare.
        ComRef<ICoreWebView2Environment> checked;
        if (FAILED(query_interface(environment, ICoreWebView2Environment::kIid, checked))) {
          done(runtime_missing("the WebView2 runtime's environment is not the expected interface"));
          return S_OK;
        }
        done(std::move(checked));
        return S_OK;
      });
  const HRESULT hr = create(true, kInstalledRuntime, user_data_folder.c_str(), nullptr, handler.get());
  if (FAILED(hr)) {
    // Clearing the slot here makes any later completion after a failed start a no-op, so `ready`
    // is never called when this function returns an error.
    pending->reset();
    return runtime_failed(hr, "the WebView2 runtime cannot be started");
  }
  return Ok{};
}

}  // namespace qm::platform::frame::win32
