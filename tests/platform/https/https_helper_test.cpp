// The HTTPS client's helper process (Linux): libcurl never loads into the program; each request
// has a helper of its own, which lives while its response does, also when requests from several
// threads overlap; a helper that dies takes only its own request or read with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "client_settings.h"
#include "platform/https/https_client.h"
#include "support/child_processes.h"
#include "support/https_test_server.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;
using qm::testing::HttpsTestServer;
using qm::testing::Reply;

bool curl_mapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("/libcurl") != std::string::npos) return true;
  }
  return false;
}

// The ids of this process's children that run the helper.
std::vector<pid_t> helpers() {
  std::vector<pid_t> found;
  for (const qm::testing::ChildEntry& child : qm::testing::child_processes()) {
    if (child.name == "qm-agent-https" && child.state != 'Z') found.push_back(child.pid);
  }
  return found;
}

TEST(HttpsHelper, EachRequestHasAHelperThatEndsWithItsResponse) {
  HttpsTestServer server;
  server.route("/", Reply{.headers = {{"X-Thing", "v"}}, .body = "hello"});
  for (int round = 0; round < 3; ++round) {
    HttpsResult result = https_get(test_settings(), server.url("/"), {});
    ASSERT_TRUE(result.response) << "round " << round;
    EXPECT_EQ(helpers().size(), 1u);
    EXPECT_EQ(result.response->header("x-thing"), "v");
    auto body = result.response->read_body(1024);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes, "hello");
    EXPECT_TRUE(body->complete);
    result.response.reset();
    EXPECT_TRUE(helpers().empty()) << "round " << round;
  }
  EXPECT_FALSE(curl_mapped());
}

TEST(HttpsHelper, FailuresComeBackAndLeaveNoHelper) {
  EXPECT_EQ(https_get(test_settings(), "https://127.0.0.1:9/", {}).failure, HttpsFailure::kSend);
  EXPECT_EQ(https_get(test_settings(), "http://127.0.0.1:9/", {}).failure, HttpsFailure::kClientSetup);
  EXPECT_TRUE(helpers().empty());
  EXPECT_FALSE(curl_mapped());
  EXPECT_NE(builtin_root_bundle().find("BEGIN CERTIFICATE"), std::string_view::npos);
}

// A body read in several calls and pieces comes back whole and in order, each piece handed on
// before the call returns; a large body is passed on in slices, never held whole by the helper.
TEST(HttpsHelper, ABodyReadInPartsComesBackWhole) {
  HttpsTestServer server;
  std::string large;
  for (int i = 0; large.size() < (3u << 20); ++i) large += std::to_string(i) + ",";
  server.route("/large", Reply{.body = large});
  HttpsResult result = https_get(test_settings(), server.url("/large"), {});
  ASSERT_TRUE(result.response);
  std::string seen;
  auto first = result.response->read_body(1000, [&](std::string_view piece) { seen += piece; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, large.substr(0, 1000));
  EXPECT_FALSE(first->complete);
  auto rest = result.response->read_body(std::numeric_limits<std::size_t>::max(),
                                         [&](std::string_view piece) { seen += piece; });
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->complete);
  EXPECT_EQ(first->bytes + rest->bytes, large);
  EXPECT_EQ(seen, large);
  auto after = result.response->read_body(10);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->bytes.empty());
  EXPECT_TRUE(after->complete);
}

TEST(HttpsHelper, AHelperThatDiesFailsTheReadAndEveryLaterOne) {
  HttpsTestServer server;
  server.route("/", Reply{.pieces = {"first"}, .content_length = 100, .hang_after_body = true});
  HttpsResult result = https_get(test_settings(), server.url("/"), {});
  ASSERT_TRUE(result.response);
  const std::vector<pid_t> running = helpers();
  ASSERT_EQ(running.size(), 1u);
  // The helper dies once it has passed on the first piece, while the body is still coming.
  std::string seen;
  EXPECT_FALSE(result.response->read_body(100, [&](std::string_view piece) {
    seen += piece;
    kill(running.front(), SIGKILL);
  }));
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(std::string("first").rfind(seen, 0), 0u) << seen;
  EXPECT_FALSE(result.response->read_body(100));
  result.response.reset();
  EXPECT_TRUE(helpers().empty());
}

TEST(HttpsHelper, OverlappingRequestsFromSeveralThreads) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  std::vector<std::thread> threads;
  std::vector<int> answered(4, 0);
  for (std::size_t t = 0; t < answered.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HttpsResult result = https_get(test_settings(), server.url("/"), {});
        if (result.response && result.response->read_body(16)) ++answered[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < answered.size(); ++t) EXPECT_EQ(answered[t], 10) << "thread " << t;
  EXPECT_TRUE(helpers().empty());
  EXPECT_FALSE(curl_mapped());
}

}  // namespace
}  // namespace qm::platform::https
