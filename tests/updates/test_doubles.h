#pragma once
// Doubles for what the update code asks of the frame and of the shell.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_handle.h"
#include "platform/shell.h"

namespace qm::updates::test {

class RecordingApp : public platform::AppHandle {
 public:
  void emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::string(payload_json));
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
  }
  void restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
    if (on_restart) on_restart();
  }
  void cleanup_before_exit() override {
    std::lock_guard lock(mutex_);
    ++cleanups_;
  }

  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only the payloads of "update-progress".
  std::vector<std::string> progress_payloads() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events())
      if (name == "update-progress") out.push_back(payload);
    return out;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  int cleanups() const {
    std::lock_guard lock(mutex_);
    return cleanups_;
  }

  std::function<void()> on_restart;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<int> exit_requests_;
  int restarts_ = 0;
  int cleanups_ = 0;
};

class RecordingShell : public platform::Shell {
 public:
  explicit RecordingShell(bool succeed = true) : succeed_(succeed) {}
  bool open(const std::string& program, const std::string& parameters) override {
    calls.emplace_back(program, parameters);
    return succeed_;
  }
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  bool succeed_;
};

}  // namespace qm::updates::test
