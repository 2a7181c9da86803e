// A name lookup that never gets an answer must not hold a request past its own limits. The
// request runs in a child process with a private network and mount namespace: only loopback, and
// a resolv.conf that names a DNS server on 127.0.0.1 which reads every query and answers none.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "client_settings.h"
#include "platform/https/https_client.h"
#include "support/temp_dir.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The child's exit code when the namespace cannot be had here; the reason is in the outcome.
constexpr int kNoNamespace = 77;

// What the request in the namespace came to, sent back to the test through a pipe.
struct Outcome {
  int failure = -1;  // the HttpsFailure, or -1 when a response came
  long long elapsed_ms = 0;
  int queries = 0;  // DNS queries the silent server received
  char reason[256] = {};
};

// Keeps why a step of the set-up failed, with the system's error; always false.
bool failed(Outcome& outcome, const char* step) {
  std::snprintf(outcome.reason, sizeof outcome.reason, "%s: %s", step, std::strerror(errno));
  return false;
}

bool write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

bool bring_up_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return ok;
}

// This process's own view: no network but loopback, and name lookups only through DNS to
// 127.0.0.1 (the resolver's usual 5 s per try, two tries). Mounts made here stay here.
bool enter_silent_namespace(const fs::path& dir, Outcome& outcome) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return failed(outcome, "unshare(CLONE_NEWNET | CLONE_NEWNS)");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed(outcome, "making / private");
  if (!bring_up_loopback()) return failed(outcome, "bringing up lo");
  const fs::path resolv = dir / "resolv.conf";
  const fs::path nsswitch = dir / "nsswitch.conf";
  if (!write_file(resolv, "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n") ||
      !write_file(nsswitch, "hosts: dns\n"))
    return failed(outcome, "writing the resolver files");
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return failed(outcome, "bind-mounting /etc/resolv.conf");
  if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    return failed(outcome, "bind-mounting /etc/nsswitch.conf");
  return true;
}

// A DNS server that takes every query and answers none: bound, so no query is refused.
int silent_dns_server(Outcome& outcome) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  failed(outcome, "binding 127.0.0.1:53");
  if (fd >= 0) ::close(fd);
  return -1;
}

int count_queries(int server) {
  int count = 0;
  char buffer[512];
  while (::recv(server, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
  return count;
}

// The child's whole work; its exit code says whether the namespace could be had.
int request_in_silent_namespace(const fs::path& dir, const HttpsClientSettings& settings, int report) {
  Outcome outcome;
  int code = kNoNamespace;
  try {
    const int server = enter_silent_namespace(dir, outcome) ? silent_dns_server(outcome) : -1;
    if (server >= 0) {
      const auto start = std::chrono::steady_clock::now();
      auto result = https_get(settings, "https://name-lookup.quillmote.com/", {});
      outcome.elapsed_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count();
      if (!result) outcome.failure = static_cast<int>(result.error());
      outcome.queries = count_queries(server);
      code = 0;
    }
  } catch (...) {
    std::snprintf(outcome.reason, sizeof outcome.reason, "an exception in the child");
    code = 1;
  }
  return ::write(report, &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome) ? code : 1;
}

// What the child in its namespace sent back, and how it ended.
struct ChildReport {
  bool reported = false;
  int exit_code = -1;  // -1: the child did not exit by itself
  Outcome outcome;
};

ChildReport run_in_child(const fs::path& dir, const HttpsClientSettings& settings) {
  ChildReport report;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return report;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    ::_exit(request_in_silent_namespace(dir, settings, ends[1]));
  }
  ::close(ends[1]);
  if (child < 0) {
    ::close(ends[0]);
    return report;
  }
  // The bound only guards against a child that hangs for good.
  pollfd wait_for_report{ends[0], POLLIN, 0};
  report.reported =
      ::poll(&wait_for_report, 1, 120'000) == 1 &&
      ::read(ends[0], &report.outcome, sizeof report.outcome) == static_cast<ssize_t>(sizeof report.outcome);
  ::close(ends[0]);
  if (!report.reported) ::kill(child, SIGKILL);
  int status = 0;
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) report.exit_code = WEXITSTATUS(status);
  return report;
}

TEST(HttpsNameLookup, AnUnansweredLookupEndsAtTheRequestsOwnLimit) {
  struct Case {
    const char* name;
    std::chrono::milliseconds connect;
    std::chrono::milliseconds request;
  };
  // libcurl's connect limit ends the first, this client's wait for the response head the second;
  // the resolver alone would wait 10 s.
  const Case cases[] = {{"connect limit", 2000ms, 3000ms}, {"head limit", 10000ms, 3000ms}};
  for (const Case& c : cases) {
    qm::testing::TempDir dir;
    HttpsClientSettings settings = test_settings();
    settings.connect_timeout = c.connect;
    settings.request_timeout = c.request;
    const ChildReport report = run_in_child(dir.path(), settings);
    ASSERT_TRUE(report.reported) << c.name << ": the child sent no outcome";
    if (report.exit_code == kNoNamespace)
      GTEST_SKIP() << "no private network namespace: " << report.outcome.reason;
    ASSERT_EQ(report.exit_code, 0) << c.name << ": " << report.outcome.reason;
    EXPECT_GT(report.outcome.queries, 0) << c.name << ": the lookup never reached the silent server";
    EXPECT_EQ(report.outcome.failure, static_cast<int>(HttpsFailure::kSend)) << c.name;
    EXPECT_LT(report.outcome.elapsed_ms, 6000) << c.name << ": the request waited for the resolver";
  }
}

}  // namespace
}  // namespace qm::platform::https
