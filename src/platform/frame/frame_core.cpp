/*
 * Runs the frame's whole life on the main thread. run_frame builds a Runtime on its own stack,
 * gives the application handle callbacks that reach back into it, initialises the plug-ins and
 * queues window creation so it happens once the loop runs. Each window's destroyed callback counts
 * open windows down, and the last one quits the loop with 0 unless close_windows() is under way.
 * When the loop returns, the process ends with the loop's code, so run_frame returns only a
 * plug-in failure.
 */
#include "platform/frame/frame_core.h"

#include <cstdio>

#include "platform/frame/app_builder_state.h"
#include "platform/frame/loop_app_handle.h"

namespace qm::platform::frame {
namespace {

struct WindowRecord {
  context::WindowSettings settings;
  std::unique_ptr<NativeWindow> window;
};

// The running frame: lives on the main thread's stack until the process ends.
struct Runtime {
  Runtime(FrameBackend& backend, context::AppContext ctx) : backend(backend), context(std::move(ctx)) {}

  FrameBackend& backend;
  context::AppContext context;
  std::string program;
  CommandHandler handler;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::shared_ptr<LoopAppHandle> app;
  std::vector<std::unique_ptr<WindowRecord>> windows;
  bool closing = false;  // main thread only
  int open_windows = 0;  // main thread only

  void close_windows() {
    // Set before any close() so that the destroyed callbacks these calls may set off do not quit
    // the loop with 0.
    closing = true;
    for (auto& record : windows)
      if (record->window) record->window->close();
  }

  void window_destroyed() {
    // Example: with two windows open, the user closes one (1 left) and then the other (0 left),
    // and the loop quits with 0. After close_windows() the count still falls, but the loop is left
    // alone.
    if (--open_windows == 0 && !closing) backend.quit_loop(0);
  }

  Result<void, Diagnostic> create_window(const context::WindowSettings& settings) {
    QM_TRY_ASSIGN(std::string data_folder, window_data_folder(context, settings));
    WindowSetup setup;
    setup.context = &context;
    setup.settings = settings;
    setup.data_folder = std::move(data_folder);
    setup.handler = handler;
    setup.app = app;
    setup.main_thread = backend.main_thread();
    setup.abnormal_end = [](const std::string& report) {
      std::fprintf(stderr, "QM Agent: %s\n", report.c_str());
      end_process(kFailureExitCode);
    };
    setup.destroyed = [this] { window_destroyed(); };
    setup.close_all_windows = [this] { close_windows(); };
    auto record = std::make_unique<WindowRecord>();
    record->settings = settings;
    QM_TRY_ASSIGN(record->window, backend.create_window(std::move(setup)));
    // Counted only once the backend has made the window, so a failed build is never owed a
    // destroyed call.
    ++open_windows;
    NativeWindow* window = record->window.get();
    windows.push_back(std::move(record));
    return window->load_page();
  }

  void create_windows() {
    for (const auto& settings : context.config.windows) {
      if (!settings.create) continue;
      // The first window that fails closes those already made and ends the process with
      // kFailureExitCode; later settings are never tried.
      if (auto created = create_window(settings); !created) {
        close_windows();
        fail_setup(created.error().text);
      }
    }
  }
};

}  // namespace

void fail_setup(const std::string& error) {
  std::fprintf(stderr, "Failed to setup app: %s\n", error.c_str());
  end_process(kFailureExitCode);
}

Result<std::string, Diagnostic> window_data_folder(const context::AppContext& context,
                                                   const context::WindowSettings& settings) {
  if (settings.data_directory) return *settings.data_directory;
  return webview_data_folder(context.config.identifier);
}

Diagnostic run_frame(FrameBackend& backend, context::AppContext context,
                     std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler) {
  Runtime runtime(backend, std::move(context));
  // The lambdas below capture this pointer; it stays valid because, once the loop has started,
  // run_frame never returns.
  Runtime* rt = &runtime;
  rt->program = backend.program_file();
  rt->handler = std::move(handler);
  LoopAppHandle::Backend loop;
  loop.main_thread = backend.main_thread();
  loop.emit_to_pages = [rt](const std::string& event, const std::string& payload) {
    for (auto& record : rt->windows)
      if (record->window && record->window->bridge()) record->window->bridge()->emit(event, payload);
  };
  loop.quit_loop = [rt](int exit_code) { rt->backend.quit_loop(exit_code); };
  loop.close_windows = [rt] { rt->close_windows(); };
  loop.start_again = [rt] { rt->backend.start_again(rt->program); };
  rt->app = std::make_shared<LoopAppHandle>(std::move(loop));
  rt->plugins = std::move(plugins);
  if (auto failed = initialize_plugins(rt->plugins, rt->context)) return std::move(*failed);

  (void)backend.main_thread()->post([rt] { rt->create_windows(); });
  rt->app->loop_started();
  const int exit_code = backend.run_loop();
  rt->app->loop_finished();
  rt->app->close_windows();
  end_process(exit_code);
}

}  // namespace qm::platform::frame
