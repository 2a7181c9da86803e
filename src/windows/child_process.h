#pragma once
// The small process interface the runners are written against; each system has
// its implementation in a folder of its own (linux/ now).
#include <cstdint>
#include <memory>
#include <optional>

#include "windows/runners.h"

namespace qm::windows {

// A started child. Dropping it while it runs ends it and waits for it, so that no
// check outlives its caller by accident; `release` lets it run on by itself.
class ChildProcess {
 public:
  struct Status {
    enum class State { Running, Exited, QueryFailed };
    State state = State::Running;
    std::uint32_t exit_code = 0;  // when Exited; a death by signal reads 128 + the signal
  };

  // Starts the command; nothing when it cannot be started.
  static std::optional<ChildProcess> start(const ProcessCommand& command);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Asks without waiting whether the child has ended.
  Status poll();
  // Ends the child by force and waits until it has ended; failures are ignored.
  void terminate_and_wait();
  // Gives up the child without ending it or waiting for it here; only handles are
  // released (on POSIX its exit status is collected in the background).
  void release();

  struct Impl;

 private:
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::windows
