// The frame on Windows: a Win32 window per window setting with a WebView2 web view, on the
// main thread's single-threaded apartment and message loop.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/frame/app_builder_state.h"
#include "platform/frame/frame.h"
#include "platform/frame/frame_core.h"
#include "platform/frame/start_again.h"
#include "platform/frame/win32/com.h"
#include "platform/frame/win32/main_window.h"
#include "platform/frame/win32/runtime_lookup.h"
#include "platform/frame/win32/runtime_missing_dialog.h"
#include "platform/frame/win32/runtime_start.h"
#include "platform/frame/win32/webview_host.h"
#include "platform/frame/win32/window_thread.h"
#include "platform/shell/shell.h"
#include "platform/win32/utf16.h"

namespace qm::platform::frame {
namespace {

using win32::ComRef;
using win32::MainWindow;
using win32::WebViewHost;
using win32::WindowThread;

// Without a usable runtime: no window stays, the dialog says why, then the window's failure.
[[noreturn]] void fail_without_runtime(const WindowSetup& setup, const std::string& error) {
  setup.close_all_windows();
  win32::show_runtime_missing_dialog();
  fail_setup(error);
}

// The dialog only for a runtime that is not there; an installed one that failed to start
// (its data folder refused, the disk full, ...) fails the window like any other cause.
[[noreturn]] void fail_to_start_runtime(const WindowSetup& setup, const win32::RuntimeStartFailure& failure) {
  if (failure.runtime_missing) fail_without_runtime(setup, failure.cause.text);
  setup.close_all_windows();
  fail_setup(failure.cause.text);
}

// The running image's path as UTF-8; empty when it cannot be had or is no valid text.
std::string own_program_file() {
  const std::optional<std::filesystem::path> file = shell::current_executable();
  if (!file) return {};
  return platform::win32::to_utf8(file->native()).value_or(std::string());
}

// Creates the web view's data folder; its path as UTF-16.
Result<std::wstring, Diagnostic> make_folder(const std::string& folder) {
  const auto wide = platform::win32::to_utf16(folder);
  if (!wide) return diagnose("the web view's data folder " + folder + " is not valid UTF-8");
  const int rc = SHCreateDirectoryExW(nullptr, wide->c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
    return diagnose("the web view's data folder " + folder + " cannot be created (error " + std::to_string(rc) +
                    ")");
  }
  return *wide;
}

// One Win32 window with its WebView2 web view, which comes once the runtime has started.
class Win32Window : public NativeWindow {
 public:
  explicit Win32Window(WindowSetup setup) : setup_(std::move(setup)) {}

  Result<void, Diagnostic> build() {
    QM_TRY_ASSIGN(data_folder_, make_folder(setup_.data_folder));
    win32::WebViewSetup web_view;
    web_view.context = setup_.context;
    web_view.settings = setup_.settings;
    web_view.handler = setup_.handler;
    web_view.app = setup_.app;
    web_view.main_thread = setup_.main_thread;
    web_view.abnormal_end = setup_.abnormal_end;
    host_ = std::make_shared<WebViewHost>(std::move(web_view));

    win32::WindowEvents events;
    events.resized = [this](const RECT& client) { host_->resize(client); };
    events.focused = [this] { host_->focus(); };
    events.destroyed = [this] {
      host_->close();
      setup_.destroyed();
    };
    QM_TRY_ASSIGN(window_, MainWindow::create(setup_.settings, GetModuleHandleW(nullptr), std::move(events)));
    return Ok{};
  }

  // Shows the window and starts the runtime; the web view opens the page once it has started.
  Result<void, Diagnostic> load_page() override {
    window_->show();
    auto started = win32::start_installed_runtime(
        win32::RuntimeStartDeps::system(), data_folder_,
        [this](Result<ComRef<webview2::ICoreWebView2Environment>, win32::RuntimeStartFailure> environment) {
          if (!environment) fail_to_start_runtime(setup_, environment.error());
          if (!window_->hwnd()) return;  // closed meanwhile
          host_->start(environment->get(), window_->hwnd(), [this](Result<void, Diagnostic> ready) {
            if (ready) return;
            setup_.close_all_windows();
            fail_setup(ready.error().text);
          });
        });
    if (!started) fail_to_start_runtime(setup_, started.error());
    return Ok{};
  }

  Bridge* bridge() const override { return host_ ? host_->bridge() : nullptr; }

  void close() override {
    if (host_) host_->close();
    if (window_) window_->destroy();
  }

 private:
  WindowSetup setup_;
  std::wstring data_folder_;
  std::shared_ptr<WebViewHost> host_;
  std::unique_ptr<MainWindow> window_;
};

class Win32Backend : public FrameBackend {
 public:
  // `runtime_installed`: looked up once while the frame is built.
  Win32Backend(std::shared_ptr<WindowThread> thread, bool runtime_installed)
      : thread_(std::move(thread)), runtime_installed_(runtime_installed) {}

  std::shared_ptr<MainThread> main_thread() const override { return thread_; }

  Result<std::unique_ptr<NativeWindow>, Diagnostic> create_window(WindowSetup setup) override {
    if (!runtime_installed_) fail_without_runtime(setup, "no WebView2 runtime is installed");
    auto window = std::make_unique<Win32Window>(std::move(setup));
    QM_TRY(window->build());
    return std::unique_ptr<NativeWindow>(std::move(window));
  }

  int run_loop() override {
    MSG message{};
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) return static_cast<int>(message.wParam);
      if (got == -1) return kFailureExitCode;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void quit_loop(int exit_code) override { PostQuitMessage(exit_code); }

  std::string program_file() const override { return own_program_file(); }

  void start_again(const std::string& program) override { (void)start_program_again(program); }

 private:
  std::shared_ptr<WindowThread> thread_;
  bool runtime_installed_;
};

}  // namespace

Result<std::string, Diagnostic> webview_data_folder(std::string_view identifier) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::string> base;
  if (SUCCEEDED(hr) && folder != nullptr) base = platform::win32::to_utf8(folder);
  CoTaskMemFree(folder);
  if (!base || base->empty()) return diagnose("the user's local application-data folder is unknown");
  std::string path = std::move(*base);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += identifier;
  return path;
}

Diagnostic AppBuilder::build_and_run(context::AppContext context) {
  // The window runtime and its event loop, on this (the main) thread, which WebView2 needs in
  // a single-threaded apartment.
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(apartment)) {
    return Diagnostic{"event loop error: the main thread cannot enter a single-threaded apartment (" +
                      win32::hresult_text(apartment) + ")"};
  }
  auto thread = WindowThread::create();
  if (!thread) return Diagnostic{"event loop error: the window thread's message window cannot be created"};
  Win32Backend backend(std::move(thread),
                       win32::installed_runtime_version(win32::RegistryDeps::system()).has_value());
  return run_frame(backend, std::move(context), std::move(state_->plugins), std::move(state_->handler));
}

}  // namespace qm::platform::frame
