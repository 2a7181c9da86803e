#pragma once
// The client settings of the HTTPS tests: the local test server's roots, bounds short enough for
// a failing case to end soon.
#include <chrono>

#include "platform/https/https_client.h"
#include "support/https_test_server.h"

namespace qm::platform::https {

inline HttpsClientSettings test_settings() {
  using namespace std::chrono_literals;
  HttpsClientSettings s;
  s.user_agent = "QM-Agent/0.6.2";
  s.connect_timeout = 2000ms;
  s.request_timeout = 3000ms;
  s.root_bundle_pem = qm::testing::test_root_bundle_pem();
  return s;
}

}  // namespace qm::platform::https
