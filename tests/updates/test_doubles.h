#pragma once
// Doubles for what the update code asks of the frame (the shared recording handle) and of
// the shell.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/frame/app_handle.h"
#include "platform/shell/shell.h"
#include "support/recording_app_handle.h"

namespace qm::updates::test {

using RecordingApp = testing::RecordingAppHandle;

class RecordingShell : public platform::shell::Shell {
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
