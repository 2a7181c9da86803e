#include "platform/frame/loop_app_handle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace qm::platform::frame {
namespace {

constexpr auto kCleanupWait = std::chrono::seconds(5);

}  // namespace

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

LoopAppHandle::LoopAppHandle(Backend backend) : backend_(std::move(backend)) {}

void LoopAppHandle::emit(std::string_view event, std::string_view payload_json) {
  backend_.main_thread->post([emit = backend_.emit_to_pages, event = std::string(event),
                              payload = std::string(payload_json)] { emit(event, payload); });
}

void LoopAppHandle::request_exit(int exit_code) {
  if (loop_running_.load() && !loop_ended_.load()) {
    backend_.main_thread->post([quit = backend_.quit_loop, exit_code] { quit(exit_code); });
    return;
  }
  cleanup_before_exit();
  end_process(exit_code);
}

void LoopAppHandle::restart() {
  cleanup_before_exit();
  backend_.start_again();
  end_process(0);
}

void LoopAppHandle::cleanup_before_exit() {
  if (cleanup_started_.exchange(true)) return;
  if (backend_.main_thread->is_current()) {
    backend_.cleanup_windows();
    return;
  }
  if (!loop_running_.load() || loop_ended_.load()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  backend_.main_thread->post([cleanup = backend_.cleanup_windows, done] {
    cleanup();
    done->set_value();
  });
  finished.wait_for(kCleanupWait);
}

}  // namespace qm::platform::frame
