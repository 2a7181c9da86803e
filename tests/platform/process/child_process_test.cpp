// The process backend's ownership rules: dropping a running child ends and reaps it;
// releasing it lets it run on.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/child_process.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace qm::platform::process {
namespace {

// Fills only program and arguments; every other ProcessCommand field keeps its default member
// value.
ProcessCommand command_for(std::string program, std::vector<std::string> arguments = {}) {
  ProcessCommand command;
  command.program = std::move(program);
  command.arguments = std::move(arguments);
  return command;
}

// Signal 0 sends nothing and only checks that the id names a process; a zombie that has not been
// reaped still counts, so false here means the child was both ended and collected.
bool process_exists(pid_t pid) { return kill(pid, 0) == 0; }

// The child's id, read back through a file the child writes.
pid_t start_sleeper(std::optional<ChildProcess>& child, const std::string& pid_file) {
  // The shell writes its own id to the file, then exec replaces it with sleep under the same id,
  // so the id read back stays valid for the sleep's 30 s.
  ProcessCommand command = command_for("/bin/sh");
  command.arguments = {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"};
  child = ChildProcess::start(command);
  // A failed start leaves child empty and reports -1, which the callers' ASSERT_GT(..., 0) turns
  // into a failed test.
  if (!child) return -1;
  // Up to 500 tries 10 ms apart, about 5 s, because the child may not have written the file yet; a
  // missing or still empty file is simply tried again.
  for (int i = 0; i < 500; ++i) {
    FILE* f = std::fopen(pid_file.c_str(), "r");
    int pid = 0;
    if (f != nullptr) {
      int n = std::fscanf(f, "%d", &pid);
      std::fclose(f);
      // n == 1 means a number was read, and requiring it to be positive rejects a zero read from
      // an unfinished file.
      if (n == 1 && pid > 0) return pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Each test gets a fresh temporary directory; dir_ can read temp_ because members are initialized
// in declaration order and temp_ comes first.
class ChildProcessTest : public ::testing::Test {
 protected:
  qm::testing::TempDir temp_;
  std::string dir_ = temp_.path().string();
};

TEST_F(ChildProcessTest, DroppingARunningChildEndsAndReapsIt) {
  pid_t pid;
  {
    // Declared inside the block so its destructor runs at the closing brace while sleep 30 is
    // still running.
    std::optional<ChildProcess> child;
    pid = start_sleeper(child, dir_ + "/pid");
    ASSERT_GT(pid, 0);
    // Confirms the child has not ended on its own, so what follows checks the destructor and not a
    // natural exit.
    EXPECT_EQ(child->poll().state, ChildProcess::Status::State::kRunning);
  }
  EXPECT_FALSE(process_exists(pid));
  // waitpid gives -1 when the id is no longer a child of this process, showing its status was
  // already collected; 0 would mean an unreaped child still running.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
}

TEST_F(ChildProcessTest, ReleasedChildRunsOnAndIsReapedWhenItEnds) {
  std::optional<ChildProcess> child;
  pid_t pid = start_sleeper(child, dir_ + "/pid");
  ASSERT_GT(pid, 0);
  // After release() the reset on the next line must neither kill nor reap the child, so it is
  // expected to be alive right after.
  child->release();
  child.reset();
  EXPECT_TRUE(process_exists(pid));
  // This test never waits for the id itself, so its disappearance below depends on reaping done
  // outside the test body.
  kill(pid, SIGKILL);
  // No zombie stays behind: the id disappears once the child has ended.
  bool gone = false;
  // Up to 500 checks 10 ms apart, about 5 s, for the id to vanish.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_exists(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST_F(ChildProcessTest, PollAfterTheEndFails) {
  ProcessCommand command = command_for("/bin/sh");
  command.arguments = {"-c", "exit 7"};
  std::optional<ChildProcess> child = ChildProcess::start(command);
  ASSERT_TRUE(child.has_value());
  ChildProcess::Status status;
  // Polls with no pause until the shell leaves kRunning; exit 7 ends it almost at once.
  do {
    status = child->poll();
  } while (status.state == ChildProcess::Status::State::kRunning);
  EXPECT_EQ(status.state, ChildProcess::Status::State::kExited);
  // The shell's exit status, 7, is reported as an unsigned exit code.
  EXPECT_EQ(status.exit_code, 7u);
  // Already reaped: there is nothing left to ask about.
  EXPECT_EQ(child->poll().state, ChildProcess::Status::State::kQueryFailed);
}

TEST_F(ChildProcessTest, WaitGivesUpAtTheDeadlineAndLeavesTheChildRunning) {
  std::optional<ChildProcess> child;
  ASSERT_GT(start_sleeper(child, dir_ + "/pid"), 0);
  test::ManualClock manual;
  std::optional<ChildProcess::Status> status =
      wait_for_exit(*child, std::chrono::seconds(20), std::chrono::milliseconds(250), manual.clock());
  // No value means the deadline passed with the child still running; the sleeper has 30 s to go.
  EXPECT_FALSE(status.has_value());
  // The count follows from the arguments: a 20 s limit polled every 250 ms gives 20000 / 250 = 80
  // pauses before giving up.
  EXPECT_EQ(manual.pauses.size(), 80u);
  // Giving up leaves the child alone; the local optional's destructor ends it when the test
  // returns.
  EXPECT_EQ(child->poll().state, ChildProcess::Status::State::kRunning);
}

TEST_F(ChildProcessTest, WaitReadsTheExitCode) {
  ProcessCommand command = command_for("/bin/sh", {"-c", "exit 3"});
  std::optional<ChildProcess> child = ChildProcess::start(command);
  ASSERT_TRUE(child.has_value());
  // The limit only guards against a hung child.
  std::optional<ChildProcess::Status> status = wait_for_exit(
      *child, std::chrono::seconds(60), std::chrono::milliseconds(10), PollClock::system());
  // exit 3 ends long before the 60 s limit, so a value must come back, polled every 10 ms on the
  // real clock.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, ChildProcess::Status::State::kExited);
  EXPECT_EQ(status->exit_code, 3u);
}

// Reads the whole file as bytes; a missing file gives an empty string, since a stream that failed
// to open yields no characters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a started shell saw of itself: its three standard streams and its group and session.
struct Placement {
  // Link targets of descriptors 0, 1 and 2, in that order, as readlink printed them.
  std::string streams[3];
  // The first, fifth and sixth fields of the child's /proc stat line: its id, process group and
  // session.
  pid_t pid = 0;
  pid_t group = 0;
  pid_t session = 0;
};

Placement placement_of(const std::string& dir, Streams streams, Group group) {
  const std::string record = dir + "/record";
  // The script writes record.part and renames it to record only at the end, so a record that
  // exists is complete; readlink on /proc/$$/fd shows where each standard stream points.
  const std::string script =
      "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
      "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > '" +
      record + ".part'; cat /proc/$$/stat >> '" + record + ".part'; mv '" + record + ".part' '" + record + "'";
  ProcessCommand command = command_for("/bin/sh", {"-c", script});
  command.streams = streams;
  command.group = group;
  std::optional<ChildProcess> child = ChildProcess::start(command);
  Placement placement;
  // A failed start returns zeros and empty strings, which the tests' pid > 0 and stream checks
  // then reject.
  if (!child) return placement;
  // The result is not checked; a child that did not finish leaves no record, and read_file then
  // gives empty fields.
  wait_for_exit(*child, std::chrono::seconds(60), std::chrono::milliseconds(10), PollClock::system());
  std::istringstream in(read_file(record));
  // Three lines in order fill streams[0], streams[1] and streams[2].
  for (std::string& stream : placement.streams) std::getline(in, stream);
  std::string stat;
  std::getline(in, stat);
  std::istringstream fields(stat);
  std::string name;
  char state = 0;
  pid_t parent = 0;
  // Name, state and parent are read only to step past them; splitting on blanks works because the
  // name field of sh holds no space.
  fields >> placement.pid >> name >> state >> parent >> placement.group >> placement.session;
  return placement;
}

std::string own_stream(int fd) {
  std::error_code ec;
  // The error_code overload throws nothing; a descriptor that cannot be read gives an empty path.
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

TEST_F(ChildProcessTest, StreamsAreTheNullDeviceOrThisProcesss) {
  Placement hidden = placement_of(dir_, Streams::kNullDevice, Group::kOwn);
  EXPECT_EQ(hidden.streams[0], "/dev/null");
  EXPECT_EQ(hidden.streams[1], "/dev/null");
  EXPECT_EQ(hidden.streams[2], "/dev/null");

  // kInheritOutput still points stdin at /dev/null but shares this process's stdout and stderr.
  Placement output = placement_of(dir_, Streams::kInheritOutput, Group::kOwn);
  EXPECT_EQ(output.streams[0], "/dev/null");
  EXPECT_EQ(output.streams[1], own_stream(1));
  EXPECT_EQ(output.streams[2], own_stream(2));

  Placement all = placement_of(dir_, Streams::kInheritAll, Group::kOwn);
  EXPECT_EQ(all.streams[0], own_stream(0));
  EXPECT_EQ(all.streams[1], own_stream(1));
  EXPECT_EQ(all.streams[2], own_stream(2));
}

TEST_F(ChildProcessTest, GroupAndSessionFollowTheCommand) {
  Placement own = placement_of(dir_, Streams::kNullDevice, Group::kOwn);
  ASSERT_GT(own.pid, 0);
  // In its own group the child leads it, so the group id equals its pid, while it stays in this
  // process's session.
  EXPECT_EQ(own.group, own.pid);
  EXPECT_EQ(own.session, getsid(0));

  Placement inherited = placement_of(dir_, Streams::kNullDevice, Group::kInherited);
  ASSERT_GT(inherited.pid, 0);
  // kInherited keeps this process's group as well as its session.
  EXPECT_EQ(inherited.group, getpgrp());
  EXPECT_EQ(inherited.session, getsid(0));

  Placement session = placement_of(dir_, Streams::kNullDevice, Group::kNewSession);
  ASSERT_GT(session.pid, 0);
  // A new session makes the child leader of both a new session and a new group, so both ids equal
  // its pid.
  EXPECT_EQ(session.group, session.pid);
  EXPECT_EQ(session.session, session.pid);
}

TEST_F(ChildProcessTest, StartDetachedReportsWhatCannotStart) {
  // A program that does not exist must be reported as a failure by the start itself.
  EXPECT_FALSE(start_detached(command_for(dir_ + "/absent")));
  // A file that is not a program here (a Windows program's first bytes).
  const std::string exe = dir_ + "/setup.exe";
  // The temporary ofstream is flushed and closed at the end of this statement, before the
  // permissions change.
  std::ofstream(exe) << "MZ\x90";
  // owner_all makes the file executable, so the failure must come from its content and not from a
  // missing execute bit.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  EXPECT_FALSE(start_detached(command_for(exe)));

  const std::string done = dir_ + "/done";
  // The shell creates a file so the test can see the detached child really ran; up to about 5 s is
  // allowed.
  EXPECT_TRUE(start_detached(command_for("/bin/sh", {"-c", "touch '" + done + "'"})));
  for (int i = 0; i < 500 && !std::filesystem::exists(done); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::filesystem::exists(done));
}

}  // namespace
}  // namespace qm::platform::process
