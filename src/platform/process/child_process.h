#pragma once
// The one way this program starts another program: hidden or not, waited for with a deadline,
// ended together with what it started, its exit code read back. Each system has its backend
// in a folder of its own (linux/, win32/).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/deadline_poll.h"

namespace qm::platform::process {

// What the child's standard input, output and error are.
enum class Streams {
  kNullDevice,     // all three are the null device
  kInheritOutput,  // input is the null device; output and error are this process's
  kInheritAll,     // all three are this process's
};

// Where the child stands beside this process. On POSIX: a process group of its own (so that
// ending it also ends what it started), this process's group, or a session of its own (it
// outlives this process and its terminal). Windows children are independent either way.
enum class Group { kOwn, kInherited, kNewSession };

// A child process that is not started yet. Environment and working folder are inherited; no
// other handle or descriptor than its standard streams is.
struct ProcessCommand {
  std::string program;                 // the file started, also the child's first argument
  std::vector<std::string> arguments;  // appended by the caller, in order
  std::uint32_t creation_flags = 0;    // Windows process creation flags; no meaning on POSIX
  // Windows: the child's whole command line, used as given instead of the one written from
  // `program` and `arguments` (a restart hands on the line it got); no meaning on POSIX.
  std::optional<std::string> whole_command_line;
  Streams streams = Streams::kNullDevice;
  Group group = Group::kOwn;
};

// A started child. Dropping it while it runs ends it and waits for it, so that no check
// outlives its caller by accident; `release` lets it run on by itself.
class ChildProcess {
 public:
  struct Status {
    enum class State { kRunning, kExited, kQueryFailed };
    State state = State::kRunning;
    std::uint32_t exit_code = 0;  // when kExited; a death by signal reads 128 + the signal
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
  // Ends the child by force (on POSIX with its process group) and waits until it has ended;
  // failures are ignored.
  void terminate_and_wait();
  // Gives up the child without ending it or waiting for it here; only handles are
  // released (on POSIX its exit status is collected in the background).
  void release();

  struct Impl;
  // Each backend defines it, where its Impl is complete.
  struct ImplDeleter {
    void operator()(Impl* impl) const noexcept;
  };

 private:
  explicit ChildProcess(std::unique_ptr<Impl, ImplDeleter> impl);
  std::unique_ptr<Impl, ImplDeleter> impl_;
};

// Asks `child` every `interval`, the first time at once, until it has ended or its state
// cannot be read; nothing when `limit` passed first (the child is left as it is). An end seen
// by the last query still counts.
std::optional<ChildProcess::Status> wait_for_exit(ChildProcess& child, std::chrono::milliseconds limit,
                                                  std::chrono::milliseconds interval, const PollClock& clock);

// Starts the command and lets it run on by itself; false when it cannot be started.
bool start_detached(const ProcessCommand& command);

}  // namespace qm::platform::process
