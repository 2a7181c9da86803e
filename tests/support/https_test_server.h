#pragma once
// A real HTTPS/1.1 server on 127.0.0.1 for tests (CMake target qm_test_https_server).
//
// It runs in the test process (OpenSSL), listens on a port the system chooses and
// answers every connection on a thread of its own, one request per connection:
// it reads the request head, records it, sends the reply of the request's route and
// closes the connection.
//
//   qm::testing::HttpsTestServer server;                       // trusted test certificate
//   server.route("/quillmote/client-config", {.status = 200, .body = "{...}"});
//   std::string url = server.url("/quillmote/client-config");  // "https://127.0.0.1:<port>/..."
//   ... run the client with root bundle qm::testing::test_root_bundle_pem() ...
//   auto seen = server.requests();  // request lines and raw header lines, in order
//
// Certificates come from a test PKI made at configure time (tests/support/pki):
// a test root and a leaf for "127.0.0.1" and "localhost" signed by it, and a second,
// untrusted root with its own leaf for the same names. test_root_bundle_pem() is the
// first root only; its file is also the CMake cache value QM_TEST_ROOT_BUNDLE, so a
// build for end-to-end tests can embed it with -DQM_ROOT_BUNDLE=<that path>.
//
// Paths without a route get 404 with an empty body. The server stops (and joins
// every connection thread, cutting off stalled ones) when it is destroyed.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::testing {

// How the reply body is framed on the wire.
enum class Framing {
  // "Content-Length" with the body's size, or with `Reply::content_length` when set
  // (a value smaller or larger than what is sent is sent as given).
  kContentLength,
  // No length and no chunking: the body ends when the server closes the connection.
  kClose,
  // "Transfer-Encoding: chunked"; every piece of `Reply::pieces` (or `body` when no
  // pieces are given) is one chunk, then the last chunk "0\r\n\r\n".
  kChunked,
};

// What a route answers. The head is written as
//   "HTTP/1.1 <status> <reason>\r\n" + headers in the given order + the framing
//   header (unless Framing::kClose) + "\r\n"
// and then the body pieces. Every stall ends early when the client closes the
// connection or the server stops.
struct Reply {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status ("OK", "Not Found", ...)
  std::vector<std::pair<std::string, std::string>> headers;  // sent exactly as given
  std::string body;
  // When non-empty, sent instead of `body`, one piece after another.
  std::vector<std::string> pieces;
  Framing framing = Framing::kContentLength;
  std::optional<std::size_t> content_length;  // only for kContentLength

  std::chrono::milliseconds stall_before_head{0};  // after the request was read
  bool never_send_head = false;                    // hold the connection, say nothing
  std::chrono::milliseconds stall_after_head{0};   // between the head and the first piece
  std::chrono::milliseconds stall_between_pieces{0};
  // After the last piece, keep the connection open and send nothing more (a body
  // that stalls part-way), instead of finishing the body and closing.
  bool hang_after_body = false;
  // When set, the pieces are sent again and again, as fast as the client takes them,
  // until this many body bytes have gone (a body that keeps coming); 0: each piece once.
  std::size_t repeat_until_bytes = 0;
  // When set, these bytes are sent verbatim as the whole reply (head and body);
  // the fields above except the stalls are ignored.
  std::optional<std::string> raw;
};

// One request as the server received it.
struct SeenRequest {
  std::string request_line;               // e.g. "GET /path HTTP/1.1" (no CRLF)
  std::vector<std::string> header_lines;  // raw header lines in order, without CRLF
  std::string method;
  std::string target;  // path and query as sent
  // Header values by name, compared without regard to ASCII case; none if absent.
  std::optional<std::string> header(std::string_view name) const;
  // Lowercased header names in order.
  std::vector<std::string> header_names() const;
  std::vector<std::string> alpn_offered;  // protocols the client's TLS hello offered
  std::string server_name;                // SNI sent by the client ("" if none)
};

struct HttpsTestServerOptions {
  // Serve the leaf of the untrusted root instead of the trusted one.
  bool untrusted_certificate = false;
  // Delay before the TLS handshake of each accepted connection (slow TLS setup).
  std::chrono::milliseconds stall_before_handshake{0};
};

class HttpsTestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit HttpsTestServer(HttpsTestServerOptions options = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Answers requests whose target equals `target` exactly (path and query).
  // A later route for the same target replaces the earlier one.
  void route(const std::string& target, Reply reply);
  void route(const std::string& target, Handler handler);

  int port() const;
  std::string host() const;                          // "127.0.0.1:<port>"
  std::string url(const std::string& target) const;  // "https://127.0.0.1:<port>" + target

  // Requests whose head was read completely, in arrival order.
  std::vector<SeenRequest> requests() const;
  // Connections accepted so far (TLS handshake or not).
  int connections() const;
  // Body bytes handed to TLS so far, over all connections.
  std::size_t body_bytes_sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The PEM text of the test root (what a test client trusts).
std::string test_root_bundle_pem();
// The PEM text of the untrusted root (for tests that trust only it).
std::string untrusted_root_bundle_pem();

}  // namespace qm::testing
