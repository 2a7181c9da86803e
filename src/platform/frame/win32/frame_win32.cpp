// The frame on Windows: a Win32 window per window setting with a WebView2 web view, on the
// main thread's single-threaded apartment and message loop.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/frame/app_builder_state.h"
#include "platform/frame/frame.h"
#include "platform/frame/loop_app_handle.h"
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

[[noreturn]] void fail_window(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  end_process(101);
}

struct Runtime;

struct WindowRecord {
  context::WindowSettings settings;
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<WebViewHost> host;
};

struct Runtime {
  explicit Runtime(context::AppContext ctx) : context(std::move(ctx)) {}

  context::AppContext context;
  // The program's file as it was at start: an update may replace it while it runs, and
  // a restart then starts the new file.
  std::string program;
  CommandHandler handler;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<WindowThread> main_thread;
  std::shared_ptr<LoopAppHandle> app;
  // Found once while the frame is built; none means no WebView2 runtime is installed.
  std::optional<std::wstring> runtime_version;
  std::vector<std::unique_ptr<WindowRecord>> windows;
  bool cleaning = false;  // main thread only
  int open_windows = 0;   // main thread only

  void close_windows() {
    cleaning = true;
    for (auto& w : windows) {
      if (w->host) w->host->close();
      if (w->window) w->window->destroy();
    }
  }

  // Without a usable runtime: no window stays, the dialog says why, then the window's failure.
  [[noreturn]] void fail_without_runtime(const std::string& error) {
    close_windows();
    win32::show_runtime_missing_dialog();
    fail_window(error);
  }

  // The dialog only for a runtime that is not there; an installed one that failed to start
  // (its data folder refused, the disk full, ...) fails the window like any other cause.
  [[noreturn]] void fail_to_start_runtime(const win32::RuntimeStartFailure& failure) {
    if (failure.runtime_missing) fail_without_runtime(failure.cause.text);
    close_windows();
    fail_window(failure.cause.text);
  }
};

// The running image's path as UTF-8; empty when it cannot be had or is no valid text.
std::string own_program_file() {
  const std::optional<std::filesystem::path> file = shell::current_executable();
  if (!file) return {};
  return platform::win32::to_utf8(file->native()).value_or(std::string());
}

Result<std::wstring, Diagnostic> prepare_data_folder(Runtime* rt, const context::WindowSettings& settings) {
  std::string folder;
  if (settings.data_directory) {
    folder = *settings.data_directory;
  } else {
    QM_TRY_ASSIGN(auto named, webview_data_folder(rt->context.config.identifier));
    folder = std::move(named);
  }
  const auto wide = platform::win32::to_utf16(folder);
  if (!wide) return diagnose("the web view's data folder " + folder + " is not valid UTF-8");
  const int rc = SHCreateDirectoryExW(nullptr, wide->c_str(), nullptr);
  if (rc != ERROR_SUCCESS && rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
    return diagnose("the web view's data folder " + folder + " cannot be created (error " + std::to_string(rc) +
                ")");
  }
  return *wide;
}

void on_window_destroyed(Runtime* rt, WindowRecord* w) {
  if (w->host) w->host->close();
  if (--rt->open_windows == 0 && !rt->cleaning) PostQuitMessage(0);
}

Result<void, Diagnostic> create_window(Runtime* rt, const context::WindowSettings& settings) {
  if (!rt->runtime_version) rt->fail_without_runtime("no WebView2 runtime is installed");
  QM_TRY_ASSIGN(const std::wstring data_folder, prepare_data_folder(rt, settings));

  auto record = std::make_unique<WindowRecord>();
  WindowRecord* w = record.get();
  w->settings = settings;
  win32::WebViewSetup setup;
  setup.context = &rt->context;
  setup.settings = settings;
  setup.handler = rt->handler;
  setup.app = rt->app;
  setup.main_thread = rt->main_thread;
  setup.abnormal_end = [](const std::string& report) {
    std::fprintf(stderr, "QM Agent: %s\n", report.c_str());
    end_process(101);
  };
  w->host = std::make_shared<WebViewHost>(std::move(setup));

  win32::WindowEvents events;
  events.resized = [w](const RECT& client) {
    if (w->host) w->host->resize(client);
  };
  events.focused = [w] {
    if (w->host) w->host->focus();
  };
  events.destroyed = [rt, w] { on_window_destroyed(rt, w); };
  QM_TRY_ASSIGN(w->window, MainWindow::create(settings, GetModuleHandleW(nullptr), std::move(events)));
  ++rt->open_windows;
  rt->windows.push_back(std::move(record));
  w->window->show();

  auto started = win32::start_installed_runtime(
      win32::RuntimeStartDeps::system(), data_folder,
      [rt, w](Result<ComRef<webview2::ICoreWebView2Environment>, win32::RuntimeStartFailure> environment) {
        if (!environment) rt->fail_to_start_runtime(environment.error());
        if (!w->window || !w->window->hwnd()) return;  // closed meanwhile
        w->host->start(environment->get(), w->window->hwnd(), [rt](Result<void, Diagnostic> ready) {
          if (!ready) {
            rt->close_windows();
            fail_window(ready.error().text);
          }
        });
      });
  if (!started) rt->fail_to_start_runtime(started.error());
  return Ok{};
}

void create_windows(Runtime* rt) {
  for (const auto& settings : rt->context.config.windows) {
    if (!settings.create) continue;
    if (auto created = create_window(rt, settings); !created) {
      rt->close_windows();
      fail_window(created.error().text);
    }
  }
}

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
  Runtime runtime(std::move(context));
  Runtime* rt = &runtime;
  rt->main_thread = WindowThread::create();
  if (!rt->main_thread)
    return Diagnostic{"event loop error: the window thread's message window cannot be created"};
  rt->program = own_program_file();
  rt->handler = std::move(state_->handler);
  LoopAppHandle::Backend backend;
  backend.main_thread = rt->main_thread;
  backend.emit_to_pages = [rt](const std::string& event, const std::string& payload) {
    for (auto& w : rt->windows)
      if (w->host && w->host->bridge()) w->host->bridge()->emit(event, payload);
  };
  backend.quit_loop = [](int exit_code) { PostQuitMessage(exit_code); };
  backend.close_windows = [rt] { rt->close_windows(); };
  backend.start_again = [rt] { (void)start_program_again(rt->program); };
  rt->app = std::make_shared<LoopAppHandle>(std::move(backend));
  rt->plugins = std::move(state_->plugins);
  if (auto failed = initialize_plugins(rt->plugins, rt->context)) return std::move(*failed);
  rt->runtime_version = win32::installed_runtime_version(win32::RegistryDeps::system());

  rt->main_thread->post([rt] { create_windows(rt); });
  rt->app->loop_started();
  MSG message{};
  int exit_code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      exit_code = static_cast<int>(message.wParam);
      break;
    }
    if (got == -1) {
      exit_code = 101;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  rt->app->loop_finished();
  rt->app->close_windows();
  end_process(exit_code);
}

}  // namespace qm::platform::frame
