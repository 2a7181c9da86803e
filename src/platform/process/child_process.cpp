/*
 * Holds the parts of ChildProcess that every backend shares: moving into or destroying an object
 * that still holds a child ends that child through the backend's terminate_and_wait first. The two
 * helpers are built on start, poll and release.
 */
#include "platform/process/child_process.h"

#include <utility>

namespace qm::platform::process {

ChildProcess::ChildProcess(std::unique_ptr<Impl, ImplDeleter> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held here is ended and waited for before another takes its place, so none is
    // dropped while still running.
    if (impl_) terminate_and_wait();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (impl_) terminate_and_wait();
}

std::optional<ChildProcess::Status> wait_for_exit(ChildProcess& child, std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds interval, const PollClock& clock) {
  using Outcome = std::optional<ChildProcess::Status>;
  return poll_until_deadline(
      clock, limit, interval,
      [&]() -> std::optional<Outcome> {
        ChildProcess::Status status = child.poll();
        // Only kRunning asks again; kExited and kQueryFailed both end the wait and are returned.
        if (status.state == ChildProcess::Status::State::kRunning) return std::nullopt;
        return Outcome(status);
      },
      [] { return Outcome(); });
}

bool start_detached(const ProcessCommand& command) {
  std::optional<ChildProcess> child = ChildProcess::start(command);
  if (!child) return false;
  child->release();
  return true;
}

}  // namespace qm::platform::process
