// The client policy request against the real local HTTPS server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "policy/policy_request.h"
#include "policy/policy_validation.h"
#include "policy_documents.h"
#include "support/https_test_server.h"

namespace qm::policy {
namespace {

using namespace std::chrono_literals;
using qm::testing::HttpsTestServer;
using qm::testing::HttpsTestServerOptions;
using qm::testing::Reply;
using ::testing::UnorderedElementsAre;

// Sent only as the bearer credential; SendsExactlyItsOwnHeaders checks that it arrives as "Bearer
// " followed by this exact text.
constexpr std::string_view kKey = "sk-test-0123456789abcdef";
// Serves as both the route on each test server and the path the request line must name, so a reply
// routed anywhere else is never what the client fetched.
const std::string kPath = "/quillmote/client-config";
// The largest body the program reads.
constexpr std::size_t kBodyCap = 8'388'608;

// Points the client at the given local server and trusts only the test root bundle, so the
// built-in roots and service root never come into play; both timeouts are shorter than the
// program's own 3000 and 10000 ms.
PolicyRequestDeps settings_for(const HttpsTestServer& server) {
  PolicyRequestDeps s;
  s.root_url = "https://" + server.host();
  s.connect_timeout = 2000ms;
  s.request_timeout = 3000ms;
  s.root_bundle_pem = qm::testing::test_root_bundle_pem();
  return s;
}

// Starts a fresh server for each call and routes the one reply at kPath; the server is destroyed
// on return, so no case sees requests left by another. The timeout parameter lets GivesUpOnSilence
// shorten the wait to 300 ms.
std::optional<Policy> fetch_reply(Reply reply, HttpsTestServerOptions options = {},
                                  std::chrono::milliseconds request_timeout = 3000ms) {
  HttpsTestServer server(options);
  server.route(kPath, std::move(reply));
  auto s = settings_for(server);
  s.request_timeout = request_timeout;
  return fetch_client_policy_from(s, kKey);
}

// The valid document padded with trailing spaces to exactly `size` bytes.
std::string padded(std::size_t size) {
  // resize pads with spaces only when size is at least the text's length; a smaller size would cut
  // the document instead.
  std::string text = test::valid_text();
  text.resize(size, ' ');
  return text;
}

TEST(FetchClientPolicy, UsesTheProgramsFixedValues) {
  const auto s = PolicyRequestDeps::system();
  EXPECT_EQ(s.root_url, builtin_service_root_url());
  EXPECT_EQ(s.connect_timeout, 3000ms);
  EXPECT_EQ(s.request_timeout, 10000ms);
  EXPECT_TRUE(s.root_bundle_pem.empty());  // the built-in roots
}

TEST(FetchClientPolicy, SendsExactlyItsOwnHeaders) {
  HttpsTestServer server;
  server.route(kPath, Reply{.body = test::valid_text()});
  auto p = fetch_client_policy_from(settings_for(server), kKey);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, test::valid_policy());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET /quillmote/client-config HTTP/1.1");
  // UnorderedElementsAre fails on an extra header as well as on a missing one, so any header added
  // to the request breaks this test; names are compared in lower case.
  EXPECT_THAT(seen[0].header_names(), UnorderedElementsAre("authorization", "accept", "user-agent", "host"));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("user-agent"), "QM-Agent/0.6.2");
  EXPECT_EQ(seen[0].header("host"), server.host());
  // The client must offer exactly one ALPN protocol, HTTP/1.1, and nothing else.
  EXPECT_EQ(seen[0].alpn_offered, std::vector<std::string>{"http/1.1"});
}

TEST(FetchClientPolicy, AppliesTheStatusRuleAndTheBodyRules) {
  struct Case {
    const char* name;
    Reply reply;
    bool policy;
  };
  const std::string valid = test::valid_text();
  auto extra_member = test::valid_document();
  extra_member["extra"] = 1;
  auto schema_two = test::valid_document();
  schema_two["schema"] = 2;
  // The cap is 8,388,608 bytes (8 × 1024 × 1024), and a body one byte longer is refused. Every
  // status from 400 to 599 is refused even with a valid body, while 600 is read. A 302 is read as
  // an ordinary reply, so its own body decides the case. Only a single trailing line feed is
  // tolerated, and a body shorter than its Content-Length gives no policy.
  const std::vector<Case> cases = {
      {"200", Reply{.body = valid}, true},
      {"exactly the cap", Reply{.body = padded(kBodyCap)}, true},
      {"one byte over the cap", Reply{.body = padded(kBodyCap + 1)}, false},
      // A valid policy in the body of an error status is never read.
      {"404", Reply{.status = 404, .body = valid}, false},
      {"429", Reply{.status = 429, .body = valid}, false},
      {"503", Reply{.status = 503, .body = valid}, false},
      {"400", Reply{.status = 400, .body = valid}, false},
      {"599", Reply{.status = 599, .body = valid}, false},
      {"600 is no error status", Reply{.status = 600, .body = valid}, true},
      {"302 with a policy of its own",
       Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = valid}, true},
      {"302 not followed", Reply{.status = 302, .headers = {{"Location", kPath + "?again"}}, .body = "moved"},
       false},
      {"204", Reply{.status = 204, .framing = qm::testing::Framing::kClose}, false},
      {"trailing line feed", Reply{.body = valid + "\n"}, true},
      {"trailing character", Reply{.body = valid + "x"}, false},
      {"chunked",
       Reply{.pieces = {valid.substr(0, 10), valid.substr(10)}, .framing = qm::testing::Framing::kChunked},
       true},
      {"unknown member", Reply{.body = extra_member.dump()}, false},
      {"schema 2", Reply{.body = schema_two.dump()}, false},
      {"body cut short", Reply{.body = valid, .content_length = valid.size() + 10}, false},
  };
  // The case name is streamed into the failure message because every case runs under this one test
  // name.
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_reply(c.reply).has_value(), c.policy) << c.name;
  }
}

// Both routes exist, so a followed redirect would succeed; the single recorded request shows that
// the Location target was never requested.
TEST(FetchClientPolicy, DoesNotFollowRedirects) {
  HttpsTestServer server;
  server.route(kPath, Reply{.status = 302, .headers = {{"Location", "/target"}}, .body = "moved"});
  server.route("/target", Reply{.body = test::valid_text()});
  EXPECT_FALSE(fetch_client_policy_from(settings_for(server), kKey));
  ASSERT_EQ(server.requests().size(), 1u);
}

// The server presents a certificate outside the test bundle; the fetch must fail even though the
// body is valid.
TEST(FetchClientPolicy, TrustsNoRootOutsideItsBundle) {
  EXPECT_FALSE(fetch_reply(Reply{.body = test::valid_text()}, {.untrusted_certificate = true}));
}

// Stalls at three stages: no response head, a body shorter than its Content-Length with the
// connection held open, and a handshake delayed 5000 ms. With a 300 ms request timeout, each must
// end with no policy instead of waiting.
TEST(FetchClientPolicy, GivesUpOnSilence) {
  EXPECT_FALSE(fetch_reply(Reply{.never_send_head = true}, {}, 300ms));
  EXPECT_FALSE(fetch_reply(
      Reply{.pieces = {"{\"schema\":1,"}, .content_length = 1000, .hang_after_body = true}, {}, 300ms));
  EXPECT_FALSE(fetch_reply(Reply{.body = test::valid_text()}, {.stall_before_handshake = 5000ms}, 300ms));
}

// The inner scope destroys the server before the fetch, leaving its port with no listener; the
// fetch must then return no policy.
TEST(FetchClientPolicy, GivesNoneWhenNothingListens) {
  int port = 0;
  {
    HttpsTestServer server;
    port = server.port();
  }
  PolicyRequestDeps s;
  s.root_url = "https://127.0.0.1:" + std::to_string(port);
  s.root_bundle_pem = qm::testing::test_root_bundle_pem();
  EXPECT_FALSE(fetch_client_policy_from(s, kKey));
}

}  // namespace
}  // namespace qm::policy
