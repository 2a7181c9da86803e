// The HTTPS client's module (Linux): loaded for a request, kept while its response lives, closed
// again with libcurl once neither is left, and loaded again by the next request, also when
// requests from several threads overlap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client_settings.h"
#include "platform/https/https_client.h"
#include "support/https_test_server.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;
using qm::testing::HttpsTestServer;
using qm::testing::Reply;

// Whether this process maps a file whose name is `name`.
bool mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // A hit needs the line to end in exactly `name` with a '/' just before it; `line.size() >
    // name.size()` keeps that '/' index in range. So "libcurl.so.4" matches ".../libcurl.so.4" but
    // not ".../libcurl.so.4.8.0", and "xlibcurl.so.4" never matches.
    if (line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
        line[line.size() - name.size() - 1] == '/')
      return true;
  }
  // Also the result when /proc/self/maps cannot be opened, since the loop then reads no line.
  return false;
}

bool module_mapped() { return mapped("libqm-agent-https.so"); }
// Both names are tried because `mapped` compares whole file names: the versioned file and its
// short name are two different matches.
bool curl_mapped() { return mapped("libcurl.so.4.8.0") || mapped("libcurl.so.4"); }

// Runs three rounds so that a module unloaded after one response must load again for the next
// request; before the first round nothing may map it, so no earlier test in this process may still
// hold a response.
TEST(HttpsModule, StaysLoadedOnlyWhileARequestOrResponseLives) {
  HttpsTestServer server;
  server.route("/", Reply{.headers = {{"X-Thing", "v"}}, .body = "hello"});
  EXPECT_FALSE(module_mapped());
  for (int round = 0; round < 3; ++round) {
    HttpsResult result = https_get(test_settings(), server.url("/"), {});
    ASSERT_TRUE(result.response) << "round " << round;
    EXPECT_TRUE(module_mapped());
    EXPECT_EQ(result.response->header("x-thing"), "v");
    auto body = result.response->read_body(1024);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes, "hello");
    // Reading the whole body is not enough; only dropping the response may let the module go.
    EXPECT_TRUE(module_mapped()) << "the response is still alive";
    // Dropping the last response is what unloads the module and libcurl with it, as the next two
    // checks require.
    result.response.reset();
    EXPECT_FALSE(module_mapped()) << "round " << round;
    EXPECT_FALSE(curl_mapped()) << "round " << round;
  }
}

TEST(HttpsModule, AFailedRequestLeavesNothingLoaded) {
  EXPECT_EQ(https_get(test_settings(), "https://127.0.0.1:9/", {}).failure, HttpsFailure::kSend);
  EXPECT_EQ(https_get(test_settings(), "http://127.0.0.1:9/", {}).failure, HttpsFailure::kClientSetup);
  // Neither failure, the send failure for a closed port or the set-up failure for a plain http
  // URL, leaves the module mapped.
  EXPECT_FALSE(module_mapped());
  EXPECT_NE(builtin_root_bundle().find("BEGIN CERTIFICATE"), std::string_view::npos);
  // Fetching the built-in roots neither loads the module nor keeps it loaded.
  EXPECT_FALSE(module_mapped()) << "the built-in roots outlive the module";
}

// Four threads each make ten requests, so responses overlap and load and unload may race. Each
// thread writes only its own slot of `answered`, and the slots are read only after `join`.
TEST(HttpsModule, OverlappingRequestsFromSeveralThreads) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  std::vector<std::thread> threads;
  std::vector<int> answered(4, 0);
  for (std::size_t t = 0; t < answered.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        HttpsResult result = https_get(test_settings(), server.url("/"), {});
        // The body is the single byte "x", so a read of up to 16 bytes succeeds whenever the
        // response came.
        if (result.response && result.response->read_body(16)) ++answered[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < answered.size(); ++t) EXPECT_EQ(answered[t], 10) << "thread " << t;
  // Once every thread has dropped its last response, no overlap may leave the module behind.
  EXPECT_FALSE(module_mapped());
}

// Run in a child process: the module it keeps loaded stays so for the rest of the process.
TEST(HttpsModuleDeathTest, AnExceptionLeavingTheModuleKeepsItLoaded) {
  // The threadsafe style runs the statement in a new run of the test binary instead of a plain
  // fork, so the server's thread and any module state from earlier tests do not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes: 2 means no response, 3 means read_body returned without the exception, 1 means the
  // module was unloaded and 0 means it stayed mapped. `_Exit` ends the process without running
  // destructors.
  EXPECT_EXIT(
      {
        HttpsTestServer server;
        server.route("/", Reply{.body = "hello"});
        {
          HttpsResult result = https_get(test_settings(), server.url("/"), {});
          if (!result.response) std::_Exit(2);
          try {
            // The callback throws on the first piece, so the exception passes out of read_body
            // while it is in the middle of a read.
            result.response->read_body(1024, [](std::string_view) { throw std::runtime_error("stop"); });
            std::_Exit(3);
          } catch (const std::runtime_error&) {
          }
        }
        std::_Exit(module_mapped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qm::platform::https
