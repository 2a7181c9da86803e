#pragma once
// Page commands called as the page calls them, each with an answer channel that records the
// one answer; the tests read it back and, with an application handle, see it in its log.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/frame/invocation.h"
#include "support/recording_app_handle.h"

namespace qm::testing {

// Records the one answer of a call; a second answer is a fault of the dispatch.
class RecordingAnswer : public platform::frame::AnswerChannel {
 public:
  explicit RecordingAnswer(std::shared_ptr<RecordingAppHandle> log = nullptr) : log_(std::move(log)) {}

  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(nlohmann::json error) override { record(false, error.dump()); }

  // Waits (bounded, so that a fault fails instead of hanging) for the answer.
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ > 0; });
  }
  bool answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ > 0;
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  bool ok() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ok_;
  }
  // The success body as sent, or the error value's JSON text.
  std::string body() {
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
  }
  std::string error_text() { return nlohmann::json::parse(body()).get<std::string>(); }

 private:
  void record(bool ok, std::string body) {
    if (log_) log_->note("answer");
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) {
      ok_ = ok;
      body_ = std::move(body);
    }
    cv_.notify_all();
  }

  std::shared_ptr<RecordingAppHandle> log_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  bool ok_ = false;
  std::string body_;
};

// Calls commands on behalf of `app`, whose log also gets each answer.
class CommandCaller {
 public:
  struct Call {
    bool handled;
    std::shared_ptr<RecordingAnswer> answer;
  };

  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();

  Call call(platform::frame::CommandHandler& h, std::string command,
            nlohmann::json payload = nlohmann::json::object()) {
    auto answer = std::make_shared<RecordingAnswer>(app);
    platform::frame::Invocation inv;
    inv.command = std::move(command);
    inv.payload = std::move(payload);
    inv.app = app;
    inv.answer = answer;
    const bool handled = h(std::move(inv));
    return {handled, answer};
  }
  // Calls and waits for the answer.
  std::shared_ptr<RecordingAnswer> run(platform::frame::CommandHandler& h, std::string command,
                                       nlohmann::json payload = nlohmann::json::object()) {
    Call c = call(h, std::move(command), std::move(payload));
    EXPECT_TRUE(c.handled);
    EXPECT_TRUE(c.answer->wait());
    return c.answer;
  }
};

}  // namespace qm::testing
