// The client's libcurl options on every system's build, Windows' own libcurl included: an option
// that build does not know fails the client's set-up before any connection is tried.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/https/https_client.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;

TEST(HttpsClientOptions, EveryOptionIsKnownSoARefusedConnectionFailsToSend) {
  HttpsClientSettings settings;
  settings.user_agent = "QM-Agent/0.6.2";
  settings.connect_timeout = 3000ms;
  settings.request_timeout = 5000ms;
  // Nothing listens on the discard port: the request gets as far as connecting.
  auto result = https_get(settings, "https://127.0.0.1:9/", {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), HttpsFailure::kSend);
}

}  // namespace
}  // namespace qm::platform::https
