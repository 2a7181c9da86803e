/*
 * Forwards the frame's application requests to the main thread. Events and exit requests are
 * posted there as work. Restart, and exits that cannot be posted, close the windows and end the
 * process directly. The loop flags decide whether posting is still worth trying.
 */
#include "platform/frame/loop_app_handle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace qm::platform::frame {
namespace {

constexpr auto kCloseWait = std::chrono::seconds(5);

}  // namespace

void flush_standard_streams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

void end_process(int code) {
  flush_standard_streams();
  // Flushes first because _Exit runs no exit handlers and need not flush open streams.
  std::_Exit(code);
}

LoopAppHandle::LoopAppHandle(Backend backend) : backend_(std::move(backend)) {}

void LoopAppHandle::emit(std::string_view event, std::string_view payload_json) {
  // The views are copied into strings because the work runs later, when the caller's text may be
  // gone.
  backend_.main_thread->post([emit = backend_.emit_to_pages, event = std::string(event),
                              payload = std::string(payload_json)] { emit(event, payload); });
}

void LoopAppHandle::request_exit(int exit_code) {
  if (loop_running_.load() && !loop_ended_.load() &&
      backend_.main_thread->post([quit = backend_.quit_loop, exit_code] { quit(exit_code); }))
    return;
  close_windows();
  end_process(exit_code);
}

void LoopAppHandle::restart() {
  close_windows();
  backend_.start_again();
  end_process(0);
}

void LoopAppHandle::cleanup_before_exit() { flush_standard_streams(); }

void LoopAppHandle::close_windows() {
  if (closing_started_.exchange(true)) return;
  if (backend_.main_thread->is_current()) {
    backend_.close_windows();
    return;
  }
  if (!loop_running_.load() || loop_ended_.load()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The promise is shared with the work, so a close that outlasts kCloseWait still finds it alive.
  const bool posted = backend_.main_thread->post([close = backend_.close_windows, done] {
    close();
    done->set_value();
  });
  if (posted) finished.wait_for(kCloseWait);
}

}  // namespace qm::platform::frame
