// Linux: the installer file is started as a program, detached from this process
// (its own session, reparented to init), so it outlives the application.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/shell.h"

extern char** environ;

namespace qm::platform {
namespace {

// Resolved before forking: the child may only make async-signal-safe calls.
std::optional<std::string> resolve_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

class LinuxShell : public Shell {
 public:
  bool open(const std::string& program, const std::string& parameters) override {
    auto resolved = resolve_program(program);
    if (!resolved) return false;
    std::vector<std::string> args = split_command_line(parameters);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return false;
    pid_t middle = ::fork();
    if (middle < 0) {
      ::close(status_pipe[0]);
      ::close(status_pipe[1]);
      return false;
    }
    if (middle == 0) {
      ::close(status_pipe[0]);
      ::setsid();
      pid_t child = ::fork();
      if (child < 0) {
        int err = errno;
        (void)!::write(status_pipe[1], &err, sizeof err);
        ::_exit(1);
      }
      if (child > 0) ::_exit(0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) ::close(null_fd);
      }
      ::execve(resolved->c_str(), argv.data(), environ);
      int err = errno;
      (void)!::write(status_pipe[1], &err, sizeof err);
      ::_exit(127);
    }
    ::close(status_pipe[1]);
    int wstatus = 0;
    while (::waitpid(middle, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without data exactly when execve succeeded.
    int err = 0;
    ssize_t n;
    do {
      n = ::read(status_pipe[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(status_pipe[0]);
    return n == 0;
  }
};

}  // namespace

Shell& system_shell() {
  static LinuxShell shell;
  return shell;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::vector<std::string> current_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void exit_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qm::platform
