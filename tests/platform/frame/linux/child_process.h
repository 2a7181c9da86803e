#pragma once
// Starts programs for the window tests with their own environment and collects how
// they ended. The waits are safety limits against a hung child, not measurements.
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.h"

extern char** environ;

namespace qm::frame_test {

class ChildProcess {
 public:
  // `env` entries replace or add variables; a value of nullopt removes one. `args`
  // follow the program's path in its argument list.
  ChildProcess(const std::string& program, const std::map<std::string, std::optional<std::string>>& env,
               const std::string& stderr_file, std::vector<std::string> args = {}) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v)
        vars[k] = *v;
      else
        vars.erase(k);
    }
    std::vector<std::string> storage;
    for (const auto& [k, v] : vars) storage.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ChildProcess() {
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit code, or nullopt when the child did not end within `limit` (it is then killed).
  std::optional<int> wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (exit_code_) return exit_code_;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exit_code_ = -1;
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// While it lives, this process becomes the parent of its children's orphans (a program
// started anew by one of them, helper processes of one that ended), so a test can see
// how they end and leave none behind. The waits are safety limits, not measurements.
class OrphanCollector {
 public:
  OrphanCollector() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanCollector() {
    for (pid_t pid : children()) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  OrphanCollector(const OrphanCollector&) = delete;
  OrphanCollector& operator=(const OrphanCollector&) = delete;

  // The exit code of a child or adopted orphan, or nullopt when it did not end within
  // `limit` (it is then killed).
  std::optional<int> wait(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (r < 0) return std::nullopt;  // not ours
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }

  // Collects every child that ends within `limit`; returns the command lines of those
  // still running then (they are killed).
  std::vector<std::string> collect_all(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (children().empty()) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> left;
    for (pid_t pid : children()) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      left.push_back(std::to_string(pid) + ": " + cmd);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return left;
  }

 private:
  // Live children of this process (zombies not yet collected included).
  static std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const qm::testing::ChildEntry& child : qm::testing::child_processes()) found.push_back(child.pid);
    return found;
  }
};

inline std::string read_text(const std::string& path) {
  std::stringstream s;
  s << std::ifstream(path).rdbuf();
  return s.str();
}

// Output of a shell command.
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

}  // namespace qm::frame_test
