// What the program and its HTTPS helper send each other: everything a request and a head carry
// comes back as sent, and a stream cut short or out of bounds is refused rather than read on.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/https_helper/https_wire.h"

namespace qm::platform::https_helper {
namespace {

using namespace std::chrono_literals;

// A reader over `bytes`, which fails once they run out.
WireReader reader_over(const std::string& bytes, std::size_t& at) {
  // The closure holds `bytes` and `at` by reference, so the reader must not outlive them. Since
  // `at` never passes `bytes.size()`, the subtraction cannot wrap. A short read leaves `at`
  // unchanged.
  return WireReader([&bytes, &at](char* buffer, std::size_t size) {
    if (bytes.size() - at < size) return false;
    std::memcpy(buffer, bytes.data() + at, size);
    at += size;
    return true;
  });
}

// Edge values: a negative request timeout, a zero total, a header with an empty value, and a root
// bundle with a NUL byte and a 0xff byte. The explicit length of 12 (10 printable bytes + 2) keeps
// the bytes after the NUL.
Request full_request() {
  Request request;
  request.settings.user_agent = "QM-Agent/0.6.2";
  request.settings.connect_timeout = 10000ms;
  request.settings.request_timeout = -1ms;
  request.settings.total_timeout = 0ms;
  request.settings.follow_redirects = true;
  request.settings.root_bundle_pem = std::string("-----BEGIN\0\xff", 12);
  request.url = "https://example.test/quillmote/client-config?x=1";
  request.headers = {{"Authorization", "Bearer sk-secret"}, {"X-Empty", ""}};
  return request;
}

std::string encoded(const Request& request) {
  WireWriter out;
  write_request(out, request);
  return out.bytes();
}

std::string encoded(const Head& head) {
  WireWriter out;
  write_head(out, head);
  return out.bytes();
}

TEST(HttpsWire, ARequestComesBackAsSent) {
  // The total timeout is sent once as 0 and once absent, so zero and absent must stay distinct on
  // the wire.
  for (bool with_total : {true, false}) {
    Request sent = full_request();
    if (!with_total) sent.settings.total_timeout.reset();
    const std::string bytes = encoded(sent);
    std::size_t at = 0;
    WireReader in = reader_over(bytes, at);
    std::optional<Request> got = read_request(in);
    ASSERT_TRUE(got) << with_total;
    // The reader must take exactly the bytes written, no fewer.
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(got->settings.user_agent, sent.settings.user_agent);
    EXPECT_EQ(got->settings.connect_timeout, sent.settings.connect_timeout);
    EXPECT_EQ(got->settings.request_timeout, sent.settings.request_timeout);
    EXPECT_EQ(got->settings.total_timeout, sent.settings.total_timeout);
    EXPECT_EQ(got->settings.follow_redirects, sent.settings.follow_redirects);
    EXPECT_EQ(got->settings.root_bundle_pem, sent.settings.root_bundle_pem);
    EXPECT_EQ(got->url, sent.url);
    EXPECT_EQ(got->headers, sent.headers);
  }
}

TEST(HttpsWire, HeadsComeBackAsSent) {
  Head answered;
  answered.status = 204;
  answered.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  Head failed;
  failed.failure = https::HttpsFailure::kRead;
  // One head carries a status and headers; the other carries only a failure.
  for (const Head& sent : {answered, failed}) {
    const std::string bytes = encoded(sent);
    std::size_t at = 0;
    WireReader in = reader_over(bytes, at);
    std::optional<Head> got = read_head(in);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->failure, sent.failure);
    EXPECT_EQ(got->status, sent.status);
    ASSERT_EQ(got->headers.size(), sent.headers.size());
    for (std::size_t i = 0; i < sent.headers.size(); ++i) {
      EXPECT_EQ(got->headers[i].name, sent.headers[i].name);
      EXPECT_EQ(got->headers[i].value, sent.headers[i].value);
    }
  }
}

// Every proper prefix is refused, from the empty message to one byte short.
TEST(HttpsWire, EveryCutShortMessageIsRefused) {
  const std::string request = encoded(full_request());
  Head head;
  head.status = 200;
  head.headers = {{"A", "b"}};
  const std::string head_bytes = encoded(head);
  for (std::size_t size = 0; size < request.size(); ++size) {
    const std::string cut = request.substr(0, size);
    std::size_t at = 0;
    WireReader in = reader_over(cut, at);
    EXPECT_FALSE(read_request(in)) << size;
  }
  for (std::size_t size = 0; size < head_bytes.size(); ++size) {
    const std::string cut = head_bytes.substr(0, size);
    std::size_t at = 0;
    WireReader in = reader_over(cut, at);
    EXPECT_FALSE(read_head(in)) << size;
  }
}

// The number at `offset` (8 bytes) replaced by `value`.
std::string with_number(std::string bytes, std::size_t offset, std::uint64_t value) {
  // Little-endian: byte i holds bits 8i to 8i+7, so the value 2 gives 02 followed by seven zero
  // bytes.
  for (std::size_t i = 0; i < 8; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

TEST(HttpsWire, ValuesOutOfBoundsAreRefused) {
  const std::string request = encoded(full_request());
  // Takes an 8-byte number at offset 0 and another at 8, then the agent text: 8 + 8 + 14 = 30 for
  // "QM-Agent/0.6.2".
  const std::size_t agent_end = 8 + 8 + full_request().settings.user_agent.size();
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The cases are a version at offset 0 one above kWireVersion, a text length at offset 8 set to
  // the largest uint64, and the value 2 written where a flag is read, 16 bytes past the agent's
  // end.
  const Case requests[] = {
      {"another version", with_number(request, 0, kWireVersion + 1)},
      {"a text longer than any may be", with_number(request, 8, std::numeric_limits<std::uint64_t>::max())},
      {"a flag that is neither 0 nor 1", with_number(request, agent_end + 16, 2)},
  };
  for (const Case& c : requests) {
    std::size_t at = 0;
    WireReader in = reader_over(c.bytes, at);
    EXPECT_FALSE(read_request(in)) << c.what;
  }

  // A head frame is built by hand: kind, status, then header count, with no headers after the
  // count.
  WireWriter too_many;
  too_many.kind(kHead);
  too_many.number(200);
  too_many.number(kMaxHeaders + 1);
  // A failure frame whose failure code is 99.
  WireWriter bad_failure;
  bad_failure.kind(kFailed);
  bad_failure.number(99);
  // Status 1000 with zero headers, so the status is the only bad value.
  WireWriter bad_status;
  bad_status.kind(kHead);
  bad_status.number(1000);
  bad_status.number(0);
  // A body-piece frame where read_head needs a head or a failure.
  WireWriter other_kind;
  other_kind.kind(kBodyPiece);
  const Case heads[] = {
      {"more headers than allowed", too_many.bytes()},
      {"an unknown failure", bad_failure.bytes()},
      {"a status of four digits", bad_status.bytes()},
      {"a frame that is no head", other_kind.bytes()},
  };
  for (const Case& c : heads) {
    std::size_t at = 0;
    WireReader in = reader_over(c.bytes, at);
    EXPECT_FALSE(read_head(in)) << c.what;
  }
}

}  // namespace
}  // namespace qm::platform::https_helper
