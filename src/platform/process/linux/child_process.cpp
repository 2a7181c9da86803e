// POSIX children: started with posix_spawn (which reports a failed exec), by default in a
// process group of their own with the null device as standard input, output and error; no
// other descriptor is inherited. A terminated child is killed with its whole group.
#include "platform/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::platform::process {

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool own_group = false;
  bool reaped = false;
};

namespace {

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The child gets default signal handling and no blocked signals, whatever the
// application's threads have set up.
bool prepare_attributes(SpawnAttributes& attributes, Group group) {
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigset_t empty;
  sigemptyset(&empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // A group of its own, so that ending the child also ends what its script started.
  if (group == Group::kOwn) flags |= POSIX_SPAWN_SETPGROUP;
  if (group == Group::kNewSession) flags |= POSIX_SPAWN_SETSID;
  return attributes.ok() && posix_spawnattr_setflags(attributes.get(), flags) == 0 &&
         posix_spawnattr_setpgroup(attributes.get(), 0) == 0 &&
         posix_spawnattr_setsigdefault(attributes.get(), &defaults) == 0 &&
         posix_spawnattr_setsigmask(attributes.get(), &empty) == 0;
}

bool prepare_file_actions(SpawnFileActions& actions, Streams streams) {
  if (!actions.ok()) return false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (streams == Streams::kInheritAll) break;
    if (streams == Streams::kInheritOutput && fd != STDIN_FILENO) break;
    int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", mode, 0) != 0) return false;
  }
  return posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) == 0;
}

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return 255u;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const ProcessCommand& command) {
  if (holds_nul(command.program)) return std::nullopt;
  std::vector<std::string> argv_text;
  argv_text.reserve(command.arguments.size() + 1);
  argv_text.push_back(command.program);
  for (const std::string& argument : command.arguments) {
    if (holds_nul(argument)) return std::nullopt;
    argv_text.push_back(argument);
  }
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (std::string& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);

  SpawnFileActions actions;
  SpawnAttributes attributes;
  if (!prepare_file_actions(actions, command.streams) || !prepare_attributes(attributes, command.group)) {
    return std::nullopt;
  }

  // The creation flags have no meaning here: a POSIX child never gets a console window.
  std::unique_ptr<Impl, ImplDeleter> impl(new Impl());
  pid_t pid = -1;
  if (posix_spawn(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), environ) !=
      0) {
    return std::nullopt;
  }
  impl->pid = pid;
  impl->own_group = command.group != Group::kInherited;
  return ChildProcess(std::move(impl));
}

void ChildProcess::ImplDeleter::operator()(Impl* impl) const noexcept { delete impl; }

ChildProcess::Status ChildProcess::poll() {
  Status result;
  if (!impl_ || impl_->reaped) {
    result.state = Status::State::kQueryFailed;
    return result;
  }
  int status = 0;
  pid_t got;
  do {
    got = waitpid(impl_->pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    result.state = Status::State::kQueryFailed;
  } else if (got == 0) {
    result.state = Status::State::kRunning;
  } else {
    impl_->reaped = true;
    result.state = Status::State::kExited;
    result.exit_code = exit_code_of(status);
  }
  return result;
}

void ChildProcess::terminate_and_wait() {
  if (!impl_ || impl_->reaped) return;
  // A group of its own shares the child's id; fall back to the child alone if the group is
  // gone or is not the child's.
  if (!impl_->own_group || kill(-impl_->pid, SIGKILL) != 0) kill(impl_->pid, SIGKILL);
  pid_t got;
  do {
    got = waitpid(impl_->pid, nullptr, 0);
  } while (got < 0 && errno == EINTR);
  impl_->reaped = true;
}

void ChildProcess::release() {
  if (!impl_) return;
  if (!impl_->reaped) {
    // A POSIX child stays a zombie until its parent waits for it; a detached
    // waiter does that whenever the child ends. If no thread can be made the
    // child still runs on; only its exit status lingers until we exit.
    pid_t pid = impl_->pid;
    try {
      std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    } catch (const std::system_error&) {
    }
  }
  impl_.reset();
}

}  // namespace qm::platform::process
