// The HTTPS client against the real local TLS server.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "client_settings.h"
#include "platform/https/https_client.h"
#include "platform/https/internet_settings.h"
#include "support/https_test_server.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;
using qm::testing::Framing;
using qm::testing::HttpsTestServer;
using qm::testing::Reply;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The outcome of one request in flat form: failure is set only when https_get itself failed;
// otherwise status holds the code, and body holds the result of one read, empty when that read
// failed.
struct Fetched {
  std::optional<HttpsFailure> failure;
  int status = 0;
  std::optional<HttpsResponse::Body> body;
};

// Runs https_get and, on success, reads the body once with a limit of 1 << 20 = 1,048,576 bytes by
// default, so the small replies used here come back complete; headers pass through unchanged.
Fetched fetch(const HttpsClientSettings& s, const std::string& url, std::size_t limit = 1 << 20,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  Fetched f;
  auto r = https_get(s, url, headers);
  // On this early return status stays 0 and body stays empty, so callers check failure first.
  if (!r) {
    f.failure = r.error();
    return f;
  }
  f.status = (*r)->status();
  // A failed body read shows only as an empty body here, never in failure, which tells the two
  // stages apart.
  f.body = (*r)->read_body(limit);
  return f;
}

TEST(HttpsClient, SendsExactlyTheExpectedRequest) {
  HttpsTestServer server;
  // The value " v " has spaces around it and its name is mixed case; the lookups below use
  // "x-thing" and expect "v", so names match regardless of case and values come back trimmed.
  server.route("/p?q=1", Reply{.status = 200, .headers = {{"X-Thing", " v "}}, .body = "hello"});
  auto r = https_get(test_settings(), server.url("/p?q=1"), {{"authorization", "Bearer k"}});
  ASSERT_TRUE(r) << static_cast<int>(r.error());
  EXPECT_EQ((*r)->status(), 200);
  EXPECT_EQ((*r)->header("x-thing"), "v");
  // The server adds Content-Length itself: 5 is the length of "hello".
  EXPECT_EQ((*r)->header("content-length"), "5");
  EXPECT_EQ((*r)->header("missing"), std::nullopt);
  // A limit of 100 exceeds the 5 bytes, so the read reaches the end and sets complete.
  auto body = (*r)->read_body(100);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->bytes, "hello");
  EXPECT_TRUE(body->complete);

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "GET /p?q=1 HTTP/1.1");
  // The request carries these four header names and no others: the caller's authorization plus the
  // three the client adds on its own.
  EXPECT_THAT(seen[0].header_names(), UnorderedElementsAre("host", "user-agent", "accept", "authorization"));
  EXPECT_EQ(seen[0].header("host"), server.host());
  EXPECT_EQ(seen[0].header("user-agent"), "QM-Agent/0.6.2");
  EXPECT_EQ(seen[0].header("accept"), "*/*");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  // HTTP/1.1 is the only protocol the handshake offers.
  EXPECT_THAT(seen[0].alpn_offered, ElementsAre("http/1.1"));
}

// A caller's "Accept", spelled with a capital, replaces the client's default rather than being
// sent next to it; the count of 1 proves no second accept line.
TEST(HttpsClient, GivenAcceptReplacesTheDefault) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  auto f = fetch(test_settings(), server.url("/"), 10, {{"Accept", "application/json"}});
  ASSERT_FALSE(f.failure);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto names = seen[0].header_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "accept"), 1);
  EXPECT_EQ(seen[0].header("accept"), "application/json");
}

// Plain http, ftp and a path with no scheme all fail as kClientSetup, and the connection count of
// 0 shows each was refused before any socket opened.
TEST(HttpsClient, RefusesEverySchemeButHttpsBeforeConnecting) {
  HttpsTestServer server;
  for (std::string url :
       {"http://" + server.host() + "/", "ftp://" + server.host() + "/", std::string("/relative")}) {
    EXPECT_EQ(fetch(test_settings(), url).failure, HttpsFailure::kClientSetup) << url;
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpsClient, RefusesHeadersThatWouldAddLines) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  // Each entry would put CR, LF or NUL into the request head, a colon into a name, or an empty
  // name; the explicit length 3 keeps the NUL that a bare literal would end at.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"authorization", "Bearer a\r\nx-injected: 1"},
      {"authorization", "Bearer a\nb"},
      {"authorization", std::string("a\0b", 3)},
      {"x-a\r\nx-b", "1"},
      {"x-a: b", "1"},
      {"", "1"}};
  for (const auto& header : bad) {
    EXPECT_EQ(fetch(test_settings(), server.url("/"), 10, {header}).failure, HttpsFailure::kClientSetup)
        << header.first << header.second;
  }
  // Zero connections shows that no bad header got even part of a request onto the wire.
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpsClient, TrustsOnlyTheGivenRoots) {
  struct Case {
    bool untrusted_server;
    std::string bundle;
    bool ok;
  };
  // A connection succeeds only when server and bundle match: trusted with trusted, untrusted with
  // untrusted; the untrusted bundle rejecting the normal server shows the given roots replace any
  // others rather than add to them.
  const std::vector<Case> cases = {
      {false, qm::testing::test_root_bundle_pem(), true},
      {true, qm::testing::test_root_bundle_pem(), false},
      {false, qm::testing::untrusted_root_bundle_pem(), false},
      {true, qm::testing::untrusted_root_bundle_pem(), true},
  };
  for (const auto& c : cases) {
    HttpsTestServer server({.untrusted_certificate = c.untrusted_server});
    server.route("/", Reply{.body = "x"});
    auto s = test_settings();
    s.root_bundle_pem = c.bundle;
    auto f = fetch(s, server.url("/"));
    EXPECT_EQ(!f.failure, c.ok) << c.untrusted_server;
    // A failed verification surfaces as kSend with no request recorded, so nothing of the request
    // was sent before the certificate was checked.
    if (!c.ok) {
      EXPECT_EQ(f.failure, HttpsFailure::kSend);
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST(HttpsClient, AcceptsTheCertificateForLocalhostByName) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  // Connecting by the name localhost instead of server.url's address requires the test certificate
  // to be valid for that name too.
  auto f = fetch(test_settings(), "https://localhost:" + std::to_string(server.port()) + "/");
  EXPECT_FALSE(f.failure);
  EXPECT_EQ(f.status, 200);
}

TEST(HttpsClient, HandsBackRedirectsUnlessAskedToFollow) {
  HttpsTestServer server;
  server.route("/from", Reply{.status = 302, .headers = {{"Location", "/to"}}, .body = "moved"});
  server.route("/to", Reply{.body = "arrived"});

  // With follow_redirects left off, the 302 and its own body come back and only one request
  // reaches the server.
  auto f = fetch(test_settings(), server.url("/from"));
  ASSERT_FALSE(f.failure);
  EXPECT_EQ(f.status, 302);
  EXPECT_EQ(f.body->bytes, "moved");
  EXPECT_EQ(server.requests().size(), 1u);

  auto s = test_settings();
  s.follow_redirects = true;
  // With it on, the client requests /to itself and returns that 200 and its body.
  f = fetch(s, server.url("/from"));
  ASSERT_FALSE(f.failure);
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.body->bytes, "arrived");
}

TEST(HttpsClient, FramesBodiesAsTheServerSays) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> body;  // none: the read fails
  };
  const std::string data = "0123456789";
  // Ten bytes of data are sent in each case: a length of 4 cuts the body to "0123" and still
  // counts as complete, while a length of 20 leaves the read short and it fails; kClose has no
  // length and ends at the close; the 204 has no body; the 100 Continue head is skipped for the
  // final one.
  const std::vector<Case> cases = {
      {"length", Reply{.body = data}, data},
      {"no length, ends at close", Reply{.body = data, .framing = Framing::kClose}, data},
      {"length zero", Reply{.body = data, .content_length = 0}, ""},
      {"length smaller than sent", Reply{.body = data, .content_length = 4}, "0123"},
      {"length larger than sent", Reply{.body = data, .content_length = 20}, std::nullopt},
      {"chunked", Reply{.pieces = {"01", "234", "56789"}, .framing = Framing::kChunked}, data},
      {"empty chunked", Reply{.framing = Framing::kChunked}, ""},
      {"no body", Reply{.status = 204, .framing = Framing::kClose}, ""},
      {"interim head first",
       Reply{.raw =
                 std::string("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi")},
       "hi"},
  };
  for (const auto& c : cases) {
    HttpsTestServer server;
    server.route("/", c.reply);
    auto f = fetch(test_settings(), server.url("/"));
    // https_get succeeds in every case; only the body read differs.
    ASSERT_FALSE(f.failure) << c.name;
    if (c.body) {
      ASSERT_TRUE(f.body) << c.name;
      EXPECT_EQ(f.body->bytes, *c.body) << c.name;
      EXPECT_TRUE(f.body->complete) << c.name;
    } else {
      EXPECT_FALSE(f.body) << c.name;
    }
  }
}

TEST(HttpsClient, ReadsUpToTheLimitAndNoFurther) {
  HttpsTestServer server;
  const std::string data(100'000, 'a');
  server.route("/", Reply{.body = data});
  auto r = https_get(test_settings(), server.url("/"), {});
  ASSERT_TRUE(r);
  std::size_t seen = 0;
  // Only 10 of 100,000 bytes are asked for: the callback sees exactly those 10 and complete stays
  // false.
  auto first = (*r)->read_body(10, [&](std::string_view piece) { seen += piece.size(); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes.size(), 10u);
  EXPECT_EQ(seen, 10u);
  EXPECT_FALSE(first->complete);
  // The rest is still there for a later read.
  auto rest = (*r)->read_body(data.size());
  ASSERT_TRUE(rest);
  // The second read gets the other 99,990 bytes, so the first left them queued instead of
  // discarding them.
  EXPECT_EQ(rest->bytes.size(), data.size() - 10);
}

TEST(HttpsClient, ReadsALargeBodyWhole) {
  HttpsTestServer server;
  // 8 * 1024 * 1024 + 3 = 8,388,611 bytes in a repeating alphabet, so a lost, repeated or
  // reordered piece changes the content; a limit one above that size lets the read reach the end.
  std::string data(8 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  server.route("/", Reply{.body = data});
  auto r = https_get(test_settings(), server.url("/"), {});
  ASSERT_TRUE(r);
  std::size_t chunks = 0;
  auto body = (*r)->read_body(data.size() + 1, [&](std::string_view) { ++chunks; });
  ASSERT_TRUE(body);
  EXPECT_TRUE(body->complete);
  EXPECT_TRUE(body->bytes == data);
  // More than one callback shows the body arrives and is handed on in several pieces.
  EXPECT_GT(chunks, 1u);
}

// A body read in several calls comes back whole and in order, each piece handed on before the
// call returns; a read after the end finds the body complete and empty.
TEST(HttpsClient, ABodyReadInPartsComesBackWhole) {
  HttpsTestServer server;
  std::string large;
  // Counting text of at least 3u << 20 = 3,145,728 bytes; every number differs, so any misplaced
  // piece breaks the comparisons below.
  for (int i = 0; large.size() < (3u << 20); ++i) large += std::to_string(i) + ",";
  server.route("/large", Reply{.body = large});
  auto r = https_get(test_settings(), server.url("/large"), {});
  ASSERT_TRUE(r);
  std::string seen;
  auto first = (*r)->read_body(1000, [&](std::string_view piece) { seen += piece; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, large.substr(0, 1000));
  EXPECT_FALSE(first->complete);
  // The largest size_t acts as no limit, so this read runs to the end of the body.
  auto rest = (*r)->read_body(std::numeric_limits<std::size_t>::max(),
                              [&](std::string_view piece) { seen += piece; });
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->complete);
  EXPECT_EQ(first->bytes + rest->bytes, large);
  EXPECT_EQ(seen, large);
  auto after = (*r)->read_body(10);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->bytes.empty());
  EXPECT_TRUE(after->complete);
}

// Four threads each make ten requests one after another against the same server; a request counts
// only if both the head and a 16-byte body read succeed, and each thread writes only its own slot.
TEST(HttpsClient, OverlappingRequestsFromSeveralThreads) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  std::vector<std::thread> threads;
  std::vector<int> answered(4, 0);
  for (std::size_t t = 0; t < answered.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = https_get(test_settings(), server.url("/"), {});
        if (r && (*r)->read_body(16)) ++answered[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < answered.size(); ++t) EXPECT_EQ(answered[t], 10) << "thread " << t;
}

TEST(HttpsClient, GivesUpWhenNoHeadComes) {
  HttpsTestServer server;
  // The server takes the request but never answers: the 300ms request bound ends the wait as
  // kSend, and the single recorded request shows the failure came after sending.
  server.route("/", Reply{.never_send_head = true});
  auto s = test_settings();
  s.request_timeout = 300ms;
  auto f = fetch(s, server.url("/"));
  EXPECT_EQ(f.failure, HttpsFailure::kSend);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpsClient, GivesUpWhenTheHandshakeStalls) {
  // Either bound ends a stalled TLS setup: the connect timeout, and the request
  // timeout, which covers connecting too.
  for (auto [connect, request] : {std::pair{300ms, 10000ms}, std::pair{10000ms, 300ms}}) {
    // The 5000ms stall before the handshake outlasts whichever bound is 300ms, so that bound alone
    // must end the attempt, before any request is sent.
    HttpsTestServer server({.stall_before_handshake = 5000ms});
    server.route("/", Reply{.body = "x"});
    auto s = test_settings();
    s.connect_timeout = connect;
    s.request_timeout = request;
    auto f = fetch(s, server.url("/"));
    EXPECT_EQ(f.failure, HttpsFailure::kSend);
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(HttpsClient, BoundsEachWaitForBodyData) {
  auto s = test_settings();
  // Here the 400ms request bound limits each wait for body data, not the whole body, as the three
  // cases below show.
  s.request_timeout = 400ms;
  {
    // Stalls mid-way: the wait for the next piece runs out.
    HttpsTestServer server;
    // Three of 100 announced bytes arrive and then nothing, so the wait for more runs past 400ms
    // and the read fails.
    server.route("/", Reply{.pieces = {"abc"}, .content_length = 100, .hang_after_body = true});
    auto r = https_get(s, server.url("/"), {});
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)->read_body(1000));
  }
  {
    // Pieces that each come well within the bound are read, although the whole
    // body takes longer than the bound.
    HttpsTestServer server;
    // Five pieces 100ms apart take about 500ms in all, over the 400ms bound, yet each gap is well
    // under it.
    server.route("/", Reply{.pieces = {"a", "b", "c", "d", "e"}, .stall_between_pieces = 100ms});
    auto r = https_get(s, server.url("/"), {});
    ASSERT_TRUE(r);
    auto body = (*r)->read_body(1000);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->bytes, "abcde");
  }
  {
    // The optional total bound covers the whole exchange.
    HttpsTestServer server;
    server.route("/", Reply{.pieces = {"a", "b", "c", "d", "e"}, .stall_between_pieces = 100ms});
    auto total = s;
    // The 250ms total bound is shorter than the roughly 500ms the pieces need, so the same reply
    // now fails even though every gap fits.
    total.total_timeout = 250ms;
    auto r = https_get(total, server.url("/"), {});
    ASSERT_TRUE(r);
    EXPECT_FALSE((*r)->read_body(1000));
  }
}

TEST(HttpsClient, TheTotalBoundEndsABodyThatKeepsComing) {
  // The server sends as fast as the client reads, far more than can arrive within the bound
  // (it stops at kStream bytes so that a client that never stops cannot run away).
  constexpr std::size_t kStream = std::size_t{1} << 30;
  auto s = test_settings();
  s.total_timeout = 300ms;
  // 256 KiB pieces are sent again and again with no length, ending only at the close.
  const Reply endless{
      .pieces = {std::string(256 * 1024, 'z')}, .framing = Framing::kClose, .repeat_until_bytes = kStream};
  {
    // Read piece by piece, as a streaming reader would: a later read fails once the bound passed.
    HttpsTestServer server;
    server.route("/", endless);
    auto r = https_get(s, server.url("/"), {});
    ASSERT_TRUE(r);
    std::size_t received = 0;
    std::optional<HttpsResponse::Body> body;
    // The loop stops on a failed read or on completion; completion would mean all kStream bytes
    // arrived within 300ms, which the assert below rejects.
    do {
      body = (*r)->read_body(64 * 1024);
      if (body) received += body->bytes.size();
    } while (body && !body->complete);
    ASSERT_FALSE(body) << "the whole stream of " << received << " bytes was read";
    EXPECT_LT(received, kStream);
  }
  {
    // One unlimited read, as the update download does: it ends at the bound, holding only
    // what came until then.
    HttpsTestServer server;
    server.route("/", endless);
    auto r = https_get(s, server.url("/"), {});
    ASSERT_TRUE(r);
    std::size_t received = 0;
    // Unlike the loop above, this single read holds no limit; received counts the bytes handed on
    // before the bound ended it.
    auto body = (*r)->read_body(std::numeric_limits<std::size_t>::max(),
                                [&](std::string_view piece) { received += piece.size(); });
    EXPECT_FALSE(body);
    EXPECT_LT(received, kStream);
  }
}

TEST(HttpsClient, DropsAResponseWithoutReadingItsBody) {
  HttpsTestServer server;
  // The 503 sends one of 100 announced bytes and hangs, so the body never finishes and dropping
  // the response cannot drain it first.
  server.route("/", Reply{.status = 503, .pieces = {"a"}, .content_length = 100, .hang_after_body = true});
  auto r = https_get(test_settings(), server.url("/"), {});
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->status(), 503);
  r->reset();  // must not wait for the body
}

// A plain TCP listener standing in for a proxy: records the first request line and refuses.
class RefusingProxy {
 public:
  // Binding to loopback with the zeroed port lets the system choose a free one, read back by
  // getsockname.
  RefusingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread serves exactly one connection: it reads until the blank line ending the head or
    // until the peer stops, keeps the first line, answers 403 with an empty body, and closes.
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // Without a CRLF, find yields npos and the whole text read becomes the first line.
      first_line_ = head.substr(0, head.find("\r\n"));
      // sizeof reply - 1 leaves out the array's terminating NUL.
      const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      [[maybe_unused]] auto w = ::write(c, reply, sizeof reply - 1);
      ::close(c);
    });
  }
  // shutdown makes an accept still waiting for a client fail, so the thread returns at c < 0 and
  // the join cannot hang when no client came.
  ~RefusingProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // Joining first ensures first_line_ is fully written before it is read; the empty thread put in
  // its place keeps the destructor's join valid.
  std::string first_line() {
    thread_.join();
    thread_ = std::thread([] {});
    return first_line_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string first_line_;
};

// With https_proxy pointing at the refusing proxy and both no_proxy spellings removed, the client
// must tunnel through it: its 403 ends the request as kSend and the real server sees nothing.
TEST(HttpsClient, TakesTheProxyFromTheEnvironment) {
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  RefusingProxy proxy;
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto f = fetch(test_settings(), server.url("/"));
  ::unsetenv("https_proxy");
  EXPECT_EQ(f.failure, HttpsFailure::kSend);
  // The CONNECT target is the same host text that the Host header check compares against.
  EXPECT_EQ(proxy.first_line(), "CONNECT " + server.host() + " HTTP/1.1");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpsClient, TheEnvironmentsProxyVariablesWinOverTheInternetSettings) {
  // Only the variables that libcurl takes a proxy for https from count.
  const std::pair<const char*, bool> variables[] = {
      {"https_proxy", true}, {"HTTPS_PROXY", true}, {"all_proxy", true}, {"ALL_PROXY", true},
      {"http_proxy", false}, {"HTTP_PROXY", false}, {"no_proxy", false}, {"NO_PROXY", false}};
  // Clearing all eight first keeps variables inherited from the test's environment out of the
  // results.
  for (const auto& [name, counts] : variables) ::unsetenv(name);
  EXPECT_FALSE(environment_names_https_proxy());
  // For each variable: a URL counts only for the first four, an empty value never counts, and
  // unsetting it again leaves the next round clean.
  for (const auto& [name, counts] : variables) {
    ::setenv(name, "http://127.0.0.1:9", 1);
    EXPECT_EQ(environment_names_https_proxy(), counts) << name;
    ::setenv(name, "", 1);
    EXPECT_FALSE(environment_names_https_proxy()) << name << " set to an empty text";
    ::unsetenv(name);
  }
}

TEST(HttpsClient, EmptyRootsMeanTheBuiltInOnes) {
  // Only a build that embeds the test root (-DQM_ROOT_BUNDLE=<build>/test-pki/test-ca.pem) can
  // reach the local server with its built-in roots.
  if (builtin_root_bundle() != qm::testing::test_root_bundle_pem())
    GTEST_SKIP() << "built-in roots are public ones";
  HttpsTestServer server;
  server.route("/", Reply{.body = "x"});
  auto s = test_settings();
  s.root_bundle_pem.clear();
  EXPECT_FALSE(fetch(s, server.url("/")).failure);
  HttpsTestServer untrusted({.untrusted_certificate = true});
  untrusted.route("/", Reply{.body = "x"});
  EXPECT_EQ(fetch(s, untrusted.url("/")).failure, HttpsFailure::kSend);
}

TEST(HttpsClient, BuiltinRootsAreEmbedded) {
  // The built-in bundle holds at least one PEM certificate block.
  EXPECT_NE(builtin_root_bundle().find("BEGIN CERTIFICATE"), std::string_view::npos);
}

}  // namespace
}  // namespace qm::platform::https
