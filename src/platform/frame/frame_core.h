#pragma once
// The frame's sequence, the same on every window system: the plug-ins, the windows of the
// context, the event loop and how the process ends (the exit codes, closing the windows, the
// restart). A window system takes part through a small backend.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "context/app_context.h"
#include "platform/frame/bridge.h"
#include "platform/frame/frame.h"
#include "platform/frame/main_thread.h"

namespace qm::platform::frame {

// The exit code of every start-up failure and abnormal end.
inline constexpr int kFailureExitCode = 101;

// Writes "Failed to setup app: <error>" and ends the process with kFailureExitCode.
[[noreturn]] void fail_setup(const std::string& error);

// What a window's web view needs of the frame.
struct WindowSetup {
  const context::AppContext* context = nullptr;  // outlives the window
  context::WindowSettings settings;
  std::string data_folder;  // to be created by the backend
  CommandHandler handler;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<MainThread> main_thread;
  Bridge::AbnormalEnd abnormal_end;
  // Main thread: the window has been destroyed, by the user or by the frame.
  std::function<void()> destroyed;
  // Main thread: closes every window of the frame (before a failure ends the process).
  std::function<void()> close_all_windows;
};

// One window a backend made.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // Opens the page in the web view and shows the window as its settings ask.
  virtual Result<void, Diagnostic> load_page() = 0;
  // The page's bridge; none while the web view is not there.
  virtual Bridge* bridge() const = 0;
  // Stops the bridge and destroys the window.
  virtual void close() = 0;
};

// What each window system does for the frame.
class FrameBackend {
 public:
  virtual ~FrameBackend() = default;
  virtual std::shared_ptr<MainThread> main_thread() const = 0;
  // Makes the window with its web view; the page follows with its load_page().
  virtual Result<std::unique_ptr<NativeWindow>, Diagnostic> create_window(WindowSetup setup) = 0;
  // Runs the event loop on this thread until quit_loop(); the code it was quit with.
  virtual int run_loop() = 0;
  virtual void quit_loop(int exit_code) = 0;
  // The program's file as it is at start: an update may replace it while it runs, and a
  // restart then starts the new file.
  virtual std::string program_file() const = 0;
  // Starts `program` anew with this process's arguments.
  virtual void start_again(const std::string& program) = 0;
};

// Builds the frame on `backend` and runs it. Returns only when building fails (a plug-in), with
// the diagnostic; otherwise the process ends from inside, with the loop's exit code or with
// kFailureExitCode when a window cannot be made.
Diagnostic run_frame(FrameBackend& backend, context::AppContext context,
                     std::vector<std::unique_ptr<Plugin>> plugins, CommandHandler handler);

// The web view's data folder of a window: its own setting, else the identifier's folder.
Result<std::string, Diagnostic> window_data_folder(const context::AppContext& context,
                                                   const context::WindowSettings& settings);

}  // namespace qm::platform::frame
