// The process backend's ownership rules: dropping a running child ends and reaps it;
// releasing it lets it run on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "windows/child_process.h"

namespace qm::windows {
namespace {

bool process_exists(pid_t pid) { return kill(pid, 0) == 0; }

// The child's id, read back through a file the child writes.
pid_t start_sleeper(std::optional<ChildProcess>& child, const std::string& pid_file) {
  ProcessCommand command = hidden_command("/bin/sh");
  command.arguments = {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"};
  child = ChildProcess::start(command);
  if (!child) return -1;
  for (int i = 0; i < 500; ++i) {
    FILE* f = std::fopen(pid_file.c_str(), "r");
    int pid = 0;
    if (f != nullptr) {
      int n = std::fscanf(f, "%d", &pid);
      std::fclose(f);
      if (n == 1 && pid > 0) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-child-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::remove((dir_ + "/pid").c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ChildProcessTest, DroppingARunningChildEndsAndReapsIt) {
  pid_t pid;
  {
    std::optional<ChildProcess> child;
    pid = start_sleeper(child, dir_ + "/pid");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(child->poll().state, ChildProcess::Status::State::Running);
  }
  EXPECT_FALSE(process_exists(pid));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(ChildProcessTest, ReleasedChildRunsOnAndIsReapedWhenItEnds) {
  std::optional<ChildProcess> child;
  pid_t pid = start_sleeper(child, dir_ + "/pid");
  ASSERT_GT(pid, 0);
  child->release();
  child.reset();
  EXPECT_TRUE(process_exists(pid));
  kill(pid, SIGKILL);
  // No zombie stays behind: the id disappears once the child has ended.
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_exists(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ChildProcessTest, PollAfterTheEndFails) {
  ProcessCommand command = hidden_command("/bin/sh");
  command.arguments = {"-c", "exit 7"};
  std::optional<ChildProcess> child = ChildProcess::start(command);
  ASSERT_TRUE(child.has_value());
  ChildProcess::Status status;
  do {
    status = child->poll();
  } while (status.state == ChildProcess::Status::State::Running);
  EXPECT_EQ(status.state, ChildProcess::Status::State::Exited);
  EXPECT_EQ(status.exit_code, 7u);
  // Already reaped: there is nothing left to ask about.
  EXPECT_EQ(child->poll().state, ChildProcess::Status::State::QueryFailed);
}

}  // namespace
}  // namespace qm::windows
