#pragma once
// The one application handle of the tests: records what the program asks of the frame, in
// order.
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame/app_handle.h"

namespace qm::testing {

class RecordingAppHandle : public platform::frame::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({std::string(event), std::string(payload_json)});
    log_.push_back("emit:" + std::string(event));
  }
  void request_exit(int exit_code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    exit_codes_.push_back(exit_code);
    log_.push_back("exit:" + std::to_string(exit_code));
  }
  void restart() override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back("restart");
    if (on_restart) on_restart();
  }
  void cleanup_before_exit() override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back("cleanup");
  }

  // Lets a test put its own entries into the same ordered log.
  void note(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(std::move(entry));
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exit_codes_;
  }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  // The payloads of the events named `event`, in order.
  std::vector<std::string> payloads_of(std::string_view event) const {
    std::vector<std::string> out;
    for (const Event& e : events())
      if (e.name == event) out.push_back(e.payload);
    return out;
  }
  int restarts() const { return count_in_log("restart"); }
  int cleanups() const { return count_in_log("cleanup"); }

  // Runs inside restart() (a restart does not return in the product).
  std::function<void()> on_restart;

 private:
  int count_in_log(std::string_view entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), entry));
  }

  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<int> exit_codes_;
  std::vector<std::string> log_;
};

}  // namespace qm::testing
