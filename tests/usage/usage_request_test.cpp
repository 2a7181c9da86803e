// The usage request against a real HTTPS server on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/https_test_server.h"
#include "usage/usage.h"
#include "usage/usage_request.h"

namespace qm::usage {
namespace {

using namespace std::chrono_literals;
using testing::Framing;
using testing::HttpsTestServer;
using testing::Reply;

// The request target the service is expected to receive, with the slash in the time zone
// percent-encoded.
const std::string kTarget = "/v1/usage?days=1&timezone=Asia%2FShanghai";
const std::string kKey = "sk-test-0123456789abcdef";
// A quota limit of 3 with 1 remaining gives kValidSummary: remaining_usd 1.0 and remaining_percent
// 1/3 × 100 = 33.33333333333333. With no cost for today, today_usd is null.
const std::string kValidDocument = R"({"isValid":true,"quota":{"limit":3,"remaining":1}})";
const std::string kValidSummary =
    "{\"remaining_usd\":1.0,\"remaining_percent\":33.33333333333333,\"today_usd\":null,\"basis\":\"总额度\"}";

class UsageDepsTest : public ::testing::Test {
 protected:
  // load_key reports the given key, with nullopt meaning none is saved. Both time limits are 2 s,
  // and the host and root bundle come from the test server.
  UsageDeps request_for(std::optional<std::string> key) {
    UsageDeps request;
    request.load_key = [key]() -> Result<std::optional<std::string>> { return key; };
    request.api_host = server_.host();
    request.connect_timeout = 2s;
    request.request_timeout = 2s;
    request.root_bundle_pem = testing::test_root_bundle_pem();
    return request;
  }

  Result<UsageSummary> fetch(std::optional<std::string> key = kKey) {
    return fetch_usage_with(request_for(std::move(key)));
  }

  // The streamed summary is built only when the assertion fails, which is exactly when result
  // holds a value.
  void expect_error(const Result<UsageSummary>& result, std::string_view text) {
    ASSERT_FALSE(result.ok()) << serialize_usage_summary(result.value());
    EXPECT_EQ(result.error(), text);
  }

  HttpsTestServer server_;
};

// Besides the exact request line and the bearer, no-cache, user-agent and host headers, the
// lowercased header names must be exactly these five, with Accept included.
TEST_F(UsageDepsTest, RequestLineAndHeadersAreExact) {
  server_.route(kTarget, Reply{.body = kValidDocument});
  Result<UsageSummary> result = fetch();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(serialize_usage_summary(result.value()), kValidSummary);

  std::vector<testing::SeenRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET /v1/usage?days=1&timezone=Asia%2FShanghai HTTP/1.1");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kKey);
  EXPECT_EQ(seen[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(seen[0].header("User-Agent"), "QM-Agent/0.6.2");
  EXPECT_EQ(seen[0].header("Host"), server_.host());
  std::vector<std::string> names = seen[0].header_names();
  std::sort(names.begin(), names.end());
  // Nothing beyond these: no accept-encoding, no keep-alive games, no expect.
  EXPECT_EQ(names,
            (std::vector<std::string>{"accept", "authorization", "cache-control", "host", "user-agent"}));
}

// 12 and 2,048 bytes are the shortest and longest keys that are sent, each in its own request.
TEST_F(UsageDepsTest, KeysAtTheLengthBoundsAreSent) {
  server_.route(kTarget, Reply{.body = kValidDocument});
  for (std::size_t length : {std::size_t{12}, std::size_t{2048}}) {
    std::string key(length, 'k');
    Result<UsageSummary> result = fetch(key);
    ASSERT_TRUE(result.ok()) << length << ": " << result.error();
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer " + key);
  }
  EXPECT_EQ(server_.requests().size(), 2u);
}

struct KeyFailureCase {
  const char* name;
  std::optional<std::string> key;
  const char* text;
};

class UsageKeyFailureTest : public UsageDepsTest, public ::testing::WithParamInterface<KeyFailureCase> {};

// Each bad key is refused before a connection is opened.
TEST_P(UsageKeyFailureTest, NothingIsSent) {
  server_.route(kTarget, Reply{.body = kValidDocument});
  expect_error(fetch(GetParam().key), GetParam().text);
  EXPECT_EQ(server_.connections(), 0);
}

// Lengths just outside 12 to 2,048 bytes fail, as do a space, a line feed, DEL and a non-ASCII
// byte, all with the format text. A missing key has its own text.
const KeyFailureCase kKeyFailureCases[] = {
    {"NoKey", std::nullopt, "请先保存 API Key。"},
    {"ElevenBytes", std::string(11, 'k'), "API Key 格式不正确，请检查后重试。"},
    {"TwoThousandFortyNineBytes", std::string(2049, 'k'), "API Key 格式不正确，请检查后重试。"},
    {"Space", "sk-0123 456789", "API Key 格式不正确，请检查后重试。"},
    {"ControlCharacter", "sk-0123\n456789", "API Key 格式不正确，请检查后重试。"},
    {"Delete",
     "sk-0123\x7F"
     "456789",
     "API Key 格式不正确，请检查后重试。"},
    {"NonAscii",
     "sk-0123\xC3\xA9"
     "456789",
     "API Key 格式不正确，请检查后重试。"},
};

INSTANTIATE_TEST_SUITE_P(Keys, UsageKeyFailureTest, ::testing::ValuesIn(kKeyFailureCases),
                         [](const ::testing::TestParamInfo<KeyFailureCase>& info) {
                           return info.param.name;
                         });

// The key store's own error text is returned unchanged, and nothing is connected.
TEST_F(UsageDepsTest, KeyStoreTextPassesUnchanged) {
  UsageDeps request = request_for(kKey);
  request.load_key = []() -> Result<std::optional<std::string>> {
    return fail("无法读取保存的 API Key，请检查系统凭据管理器。");
  };
  expect_error(fetch_usage_with(request), "无法读取保存的 API Key，请检查系统凭据管理器。");
  EXPECT_EQ(server_.connections(), 0);
}

struct ReplyCase {
  const char* name;
  Reply reply;
  std::optional<std::string> summary;  // none: `text`
  const char* text;
};

class UsageReplyTest : public UsageDepsTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(UsageReplyTest, AnswerIsReadStrictly) {
  const ReplyCase& c = GetParam();
  server_.route(kTarget, c.reply);
  // /elsewhere answers with a valid document, so a followed redirect would succeed and show up as
  // a second request.
  server_.route("/elsewhere", Reply{.body = kValidDocument});
  UsageDeps request = request_for(kKey);
  // A short wait for body data, so that a body which is read when it should not
  // be shows up as a read failure instead of passing.
  request.request_timeout = 700ms;
  Result<UsageSummary> result = fetch_usage_with(request);
  if (c.summary) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(serialize_usage_summary(result.value()), *c.summary);
  } else {
    expect_error(result, c.text);
  }
  // One request only: no redirect is followed and nothing is retried.
  EXPECT_EQ(server_.requests().size(), 1u);
}

// size must be at least document.size(). The spaces fill the body to exactly size bytes, for
// example 1,048,576.
std::string padded(const std::string& document, std::size_t size) {
  return document + std::string(size - document.size(), ' ');
}

// A status whose body never finishes: reading it would fail rather than pass.
Reply stalled(int status) {
  // Sends 16 body bytes against a Content-Length of 100, then the connection hangs, so any read of
  // the body waits out the 700 ms limit.
  return Reply{
      .status = status, .body = "{\"isValid\":true}", .content_length = 100, .hang_after_body = true};
}

// The error texts the table expects: kStatusText for statuses outside 2xx, kFormat for bodies that
// are not one valid document, kNotValid when isValid is not true, kTooLarge past the size limit,
// and kRead when the body cannot be read.
const std::string kStatusText = "用量暂不可用，请检查 API Key 或网络。";
const std::string kFormat = "用量格式不兼容。";
const std::string kNotValid = "无法读取此 API Key 的用量。";
const std::string kTooLarge = "用量响应过大。";
const std::string kRead = "无法读取用量。";

// Any 2xx is read, so 299 passes and an empty 204 fails as a format error. A 302 is not followed,
// and 401 and 500 fail on their status without their stalled bodies being read. The body limit is
// 1,048,576 bytes, accepted under length, close and chunked framing. One byte more is too large,
// and so is an oversized body that then hangs, meaning the size check ends the read before the
// stall. A 5 s stall after the head, or a body cut short, is a read failure. Without a quota the
// wallet balance of 7.25 is used, and the negative cost of -0.3 comes out as 0.0.
const ReplyCase kReplyCases[] = {
    {"Ok", Reply{.body = kValidDocument}, kValidSummary, ""},
    {"Status204", Reply{.status = 204}, std::nullopt, kFormat.c_str()},
    {"Status299", Reply{.status = 299, .body = kValidDocument}, kValidSummary, ""},
    {"Redirect302", Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}, .body = kValidDocument},
     std::nullopt, kStatusText.c_str()},
    {"Status300", Reply{.status = 300, .body = kValidDocument}, std::nullopt, kStatusText.c_str()},
    {"Status401BodyNotRead", stalled(401), std::nullopt, kStatusText.c_str()},
    {"Status500BodyNotRead", stalled(500), std::nullopt, kStatusText.c_str()},
    {"EmptyBody", Reply{.body = ""}, std::nullopt, kFormat.c_str()},
    {"ExactlyTheLimit", Reply{.body = padded(kValidDocument, 1'048'576)}, kValidSummary, ""},
    {"ExactlyTheLimitUntilClose",
     Reply{.body = padded(kValidDocument, 1'048'576), .framing = Framing::kClose}, kValidSummary, ""},
    {"ExactlyTheLimitChunked",
     Reply{.pieces = {kValidDocument, std::string(1'048'576 - kValidDocument.size(), '\n')},
           .framing = Framing::kChunked},
     kValidSummary, ""},
    {"OneByteOverTheLimit", Reply{.body = padded(kValidDocument, 1'048'577)}, std::nullopt,
     kTooLarge.c_str()},
    {"FarOverTheLimitUntilClose",
     Reply{.body = padded(kValidDocument, 3'000'000), .framing = Framing::kClose}, std::nullopt,
     kTooLarge.c_str()},
    {"OverTheLimitThenStall",
     Reply{.body = padded(kValidDocument, 1'048'577), .content_length = 2'000'000, .hang_after_body = true},
     std::nullopt, kTooLarge.c_str()},
    {"TrailingLineFeed", Reply{.body = kValidDocument + "\n"}, kValidSummary, ""},
    {"TrailingWhiteSpace", Reply{.body = kValidDocument + " \t\r\n"}, kValidSummary, ""},
    {"TrailingLetter", Reply{.body = kValidDocument + "x"}, std::nullopt, kFormat.c_str()},
    {"TrailingFormFeed", Reply{.body = kValidDocument + "\f"}, std::nullopt, kFormat.c_str()},
    {"TrailingNul", Reply{.body = kValidDocument + std::string(1, '\0')}, std::nullopt, kFormat.c_str()},
    {"SecondDocument", Reply{.body = kValidDocument + kValidDocument}, std::nullopt, kFormat.c_str()},
    {"ExponentFourHundred", Reply{.body = R"({"isValid":true,"extra":{"x":[1e400]}})"}, std::nullopt,
     kFormat.c_str()},
    {"InvalidUtf8", Reply{.body = "{\"isValid\":true,\"x\":\"\xFF\"}"}, std::nullopt, kFormat.c_str()},
    {"NotJson", Reply{.body = "<html>"}, std::nullopt, kFormat.c_str()},
    {"IsValidFalse", Reply{.body = R"({"isValid":false,"balance":1})"}, std::nullopt, kNotValid.c_str()},
    {"IsValidMissing", Reply{.body = R"({"balance":1})"}, std::nullopt, kNotValid.c_str()},
    {"IsValidText", Reply{.body = R"({"isValid":"true"})"}, std::nullopt, kNotValid.c_str()},
    {"IsValidOne", Reply{.body = R"({"isValid":1})"}, std::nullopt, kNotValid.c_str()},
    {"RootArray", Reply{.body = R"([{"isValid":true}])"}, std::nullopt, kNotValid.c_str()},
    {"HeadThenStall", Reply{.body = kValidDocument, .stall_after_head = 5s}, std::nullopt, kRead.c_str()},
    {"BodyStallsPartWay", Reply{.body = "{\"isValid\":", .content_length = 200, .hang_after_body = true},
     std::nullopt, kRead.c_str()},
    {"BodyCutShort", Reply{.body = "{\"isValid\":", .content_length = 200}, std::nullopt, kRead.c_str()},
    {"WalletFallback",
     Reply{.body = R"({"isValid":true,"balance":7.25,"usage":{"today":{"actual_cost":-0.3}}})"},
     "{\"remaining_usd\":7.25,\"remaining_percent\":null,\"today_usd\":0.0,"
     "\"basis\":\"钱包余额（未设置总额度）\"}",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, UsageReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// No head within 500 ms gives the no-response text, which is distinct from kRead.
TEST_F(UsageDepsTest, NoHeadWithinTheTimeoutIsNoResponse) {
  server_.route(kTarget, Reply{.never_send_head = true});
  UsageDeps request = request_for(kKey);
  request.request_timeout = 500ms;
  expect_error(fetch_usage_with(request), "用量暂不可用，请稍后重试。");
}

// The certificate is rejected before any request reaches the server, giving the same no-response
// text.
TEST_F(UsageDepsTest, UntrustedCertificateIsNoResponse) {
  HttpsTestServer untrusted({.untrusted_certificate = true});
  untrusted.route(kTarget, Reply{.body = kValidDocument});
  UsageDeps request = request_for(kKey);
  request.api_host = untrusted.host();
  expect_error(fetch_usage_with(request), "用量暂不可用，请稍后重试。");
  EXPECT_TRUE(untrusted.requests().empty());
}

// The server is destroyed at the end of the block, so its port is closed by the time the request
// is made.
TEST_F(UsageDepsTest, ClosedPortIsNoResponse) {
  std::string host;
  {
    HttpsTestServer gone;
    host = gone.host();
  }
  UsageDeps request = request_for(kKey);
  request.api_host = host;
  expect_error(fetch_usage_with(request), "用量暂不可用，请稍后重试。");
}

}  // namespace
}  // namespace qm::usage
