#pragma once
// The application handle of a frame whose event loop runs on the main thread, the same on
// every window system: events go to every page, an exit request ends the loop (or the
// process when no loop runs), a restart closes the windows and starts the program again, and
// the windows are closed on the main thread from whichever thread asks, at most once. The
// clean-up before exit closes nothing: an installer that then fails to start leaves the
// program running as it was.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/frame/invocation.h"
#include "platform/frame/main_thread.h"

namespace qm::platform::frame {

// Flushes the standard streams and ends the process at once with `code`.
[[noreturn]] void end_process(int code);

// Hands what the process has written to its standard streams on to their files.
void flush_standard_streams();

class LoopAppHandle : public AppHandle {
 public:
  // What the window system does for it.
  struct Backend {
    std::shared_ptr<MainThread> main_thread;
    // Main thread: hands an event to the bridge of every window.
    std::function<void(const std::string& event, const std::string& payload_json)> emit_to_pages;
    // Main thread: ends the event loop, which then ends the process with `exit_code`.
    std::function<void(int exit_code)> quit_loop;
    // Main thread: stops the bridges and destroys the windows, as the process ends.
    std::function<void()> close_windows;
    // Starts the program's file again with the same arguments.
    std::function<void()> start_again;
  };

  explicit LoopAppHandle(Backend backend);

  // The frame's loop starts and ends on the main thread.
  void loop_started() { loop_running_ = true; }
  void loop_finished() { loop_ended_ = true; }

  // Closes the windows once, on the main thread, before the process ends; from another thread
  // it waits for the main thread (a limited time), unless no loop runs there any more.
  void close_windows();

  void emit(std::string_view event, std::string_view payload_json) override;
  void request_exit(int exit_code) override;
  void restart() override;
  void cleanup_before_exit() override;

 private:
  Backend backend_;
  std::atomic<bool> loop_running_{false};
  std::atomic<bool> loop_ended_{false};
  std::atomic<bool> closing_started_{false};
};

}  // namespace qm::platform::frame
