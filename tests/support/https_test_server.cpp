#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef QM_TEST_PKI_DIR
#error "QM_TEST_PKI_DIR must name the folder of the test PKI"
#endif

namespace qm::testing {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws when the file is missing, so a misplaced PKI folder fails loudly.
  if (!in) throw std::runtime_error("test PKI file missing: " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string pki(const char* name) { return std::string(QM_TEST_PKI_DIR) + "/" + name; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Gives the reason phrase for the status line; any status not in the table gets "Status".
std::string reason_for(int status) {
  static const std::map<int, std::string> phrases = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {206, "Partial Content"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {304, "Not Modified"},
                                                     {307, "Temporary Redirect"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? "Status" : it->second;
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Collects the client's offered ALPN protocols and picks "http/1.1" when offered.
int select_alpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                unsigned int inlen, void*) {
  // The app data is the per-connection vector that serve attaches; when it is absent, offers are
  // parsed but not collected.
  auto* offered = static_cast<std::vector<std::string>*>(SSL_get_app_data(ssl));
  bool has_http11 = false;
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    // A length byte that runs past the buffer ends parsing, and the protocols read before it are
    // kept.
    if (i + 1 + len > inlen) break;
    std::string proto(reinterpret_cast<const char*>(in + i + 1), len);
    // Example: the offer bytes 02 "h2" 08 "http/1.1" give offered {"h2","http/1.1"} and select
    // "http/1.1", pointing into the client's own buffer.
    if (proto == "http/1.1") {
      has_http11 = true;
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
    }
    if (offered) offered->push_back(std::move(proto));
    i += 1 + len;
  }
  // NOACK lets the handshake go on without any ALPN choice.
  return has_http11 ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

// Matches names case-insensitively, takes the first matching line, and trims spaces and tabs from
// the value; "Content-Type:  text/plain " gives "text/plain".
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& line : header_lines) {
    auto colon = line.find(':');
    if (colon == std::string::npos || lower(std::string_view(line).substr(0, colon)) != wanted) continue;
    std::string_view value = std::string_view(line).substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

std::vector<std::string> SeenRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& line : header_lines)
    names.push_back(lower(std::string_view(line).substr(0, line.find(':'))));
  return names;
}

struct HttpsTestServer::Impl {
  HttpsTestServerOptions options;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
  int listen_fd = -1;
  int stop_fd = -1;  // eventfd: readable once the server stops
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::vector<SeenRequest> seen;
  std::vector<std::thread> workers;
  std::set<int> open_fds;
  // Counts every accepted connection, including those whose handshake later fails.
  int accepted = 0;
  // Atomic because workers add to it without holding the mutex.
  std::atomic<std::size_t> body_bytes{0};
  std::atomic<bool> stopping{false};

  // Waits until `fd` is readable, the server stops or `timeout` passes (negative:
  // no limit). Returns true only when the timeout passed with nothing else.
  bool quiet_for(int fd, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    int ms = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    // A poll error returns -1, which counts as not quiet, as does client data or a hangup.
    int n = ::poll(fds, 2, ms);
    return n == 0;
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      // An interrupted poll is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      // Checked before accepting, so connections still pending at stop are never served.
      if (stopping.load()) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mutex);
      ++accepted;
      open_fds.insert(fd);
      // The worker erases its fd under the lock before closing it, so the destructor never shuts
      // down a descriptor number that may already have been reused.
      workers.emplace_back([this, fd] {
        serve(fd);
        {
          std::lock_guard<std::mutex> inner(mutex);
          open_fds.erase(fd);
        }
        ::close(fd);
      });
    }
  }

  void serve(int fd) {
    // Ten-second send and receive timeouts keep a silent client from pinning a worker
    // indefinitely.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The client's hello is already waiting; only a stop cuts this stall short.
    if (options.stall_before_handshake.count() > 0) {
      pollfd stop = {stop_fd, POLLIN, 0};
      // Any nonzero result, whether a stop or a poll error, abandons the connection; only a full
      // timeout proceeds.
      if (::poll(&stop, 1, static_cast<int>(options.stall_before_handshake.count())) != 0) return;
    }

    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
    if (!ssl) return;
    std::vector<std::string> alpn;
    // The vector lives on this stack frame for the whole handshake, during which select_alpn fills
    // it.
    SSL_set_app_data(ssl.get(), &alpn);
    SSL_set_fd(ssl.get(), fd);
    // A failed handshake drops the connection without recording a request.
    if (SSL_accept(ssl.get()) != 1) return;

    // The request head: up to the blank line.
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      // A head larger than 64 KiB is dropped without a reply.
      if (head.size() > 64 * 1024) return;
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes after the blank line are discarded, so a request body is never read.
    head.resize(head.find("\r\n\r\n"));

    SeenRequest request;
    std::size_t pos = 0;
    bool first = true;
    // The `<=` keeps the last line, which has no trailing CRLF; "GET / HTTP/1.1\r\nHost: a" gives
    // the request line plus one header line.
    while (pos <= head.size()) {
      std::size_t end = head.find("\r\n", pos);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(pos, end - pos);
      if (first) {
        request.request_line = line;
        first = false;
      } else {
        request.header_lines.push_back(line);
      }
      pos = end + 2;
    }
    {
      std::istringstream words(request.request_line);
      // The method and target are the first two words; any missing word leaves its field empty.
      words >> request.method >> request.target;
    }
    request.alpn_offered = alpn;
    if (const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name)) request.server_name = sni;

    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The request is recorded before the handler runs, so requests() sees it even when the
      // handler blocks.
      seen.push_back(request);
      auto it = routes.find(request.target);
      // The handler is copied under the lock and called outside it; a handler that calls route or
      // requests would otherwise deadlock.
      if (it != routes.end()) handler = it->second;
    }
    Reply reply;
    if (handler) {
      reply = handler(request);
    } else {
      reply.status = 404;
    }
    send_reply(ssl.get(), fd, reply);
  }

  bool write_all(SSL* ssl, std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopping.load()) return false;
      // Each call writes at most 1 MiB, partial writes are looped over, and a stop is checked each
      // round.
      int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits `d` unless the client goes away or the server stops; false then.
  bool stall(int fd, std::chrono::milliseconds d) { return d.count() <= 0 || quiet_for(fd, d); }

  void send_reply(SSL* ssl, int fd, const Reply& reply) {
    // A false result means the client sent data or left, the server is stopping, or poll failed;
    // nothing is sent then.
    if (!stall(fd, reply.stall_before_head)) return;
    if (reply.never_send_head) {
      // Holds the connection open with no reply until the client sends data or closes, or the
      // server stops.
      quiet_for(fd, std::chrono::milliseconds(-1));
      return;
    }
    std::vector<std::string> pieces = reply.pieces;
    if (pieces.empty() && !reply.body.empty()) pieces.push_back(reply.body);

    // raw replaces the whole response, head and body alike, and is written verbatim; the framing
    // and pieces are ignored.
    if (reply.raw) {
      if (!write_all(ssl, *reply.raw)) return;
    } else {
      std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                         (reply.reason.empty() ? reason_for(reply.status) : reply.reason) + "\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      std::size_t total = 0;
      for (const auto& p : pieces) total += p.size();
      if (reply.framing == Framing::kContentLength) {
        // content_length is used when set, even if it differs from the bytes sent; otherwise the
        // value is the total of one pass over the pieces, so repeats are not counted.
        head += "Content-Length: " + std::to_string(reply.content_length.value_or(total)) + "\r\n";
      } else if (reply.framing == Framing::kChunked) {
        head += "Transfer-Encoding: chunked\r\n";
      }
      head += "\r\n";
      if (!write_all(ssl, head)) return;
      if (!stall(fd, reply.stall_after_head)) return;
      std::size_t sent = 0;
      // Each piece once, then again from the first while more bytes are wanted.
      auto more = [&](std::size_t n) {
        // Example: pieces {"ab","cde"} with repeat_until_bytes 8 send ab, cde, ab, cde, which is
        // 10 bytes and overshoots. The sent > 0 condition stops all-empty pieces from looping
        // forever.
        return n < pieces.size() || (!pieces.empty() && sent > 0 && sent < reply.repeat_until_bytes);
      };
      for (std::size_t n = 0; more(n); ++n) {
        // The stall applies only between pieces, never before the first one.
        if (n > 0 && !stall(fd, reply.stall_between_pieces)) return;
        const std::string& piece = pieces[n % pieces.size()];
        std::string wire = piece;
        if (reply.framing == Framing::kChunked) {
          if (wire.empty()) continue;  // an empty chunk would end the body
          std::ostringstream size;
          // The chunk size is written in hex, so a 26-byte piece is sent as "1a\r\n…\r\n".
          size << std::hex << wire.size();
          wire = size.str() + "\r\n" + wire + "\r\n";
        }
        if (!write_all(ssl, wire)) return;
        // Counts payload bytes only, not chunk framing.
        sent += piece.size();
        body_bytes += piece.size();
      }
      if (reply.hang_after_body) {
        // With a hang, neither the terminating chunk nor the TLS close is ever sent.
        quiet_for(fd, std::chrono::milliseconds(-1));
        return;
      }
      if (reply.framing == Framing::kChunked && !write_all(ssl, "0\r\n\r\n")) return;
    }
    // close_notify goes out only after a complete reply; every early return skips it, and the
    // worker then closes the socket.
    SSL_shutdown(ssl);
  }
};

HttpsTestServer::HttpsTestServer(HttpsTestServerOptions options) : impl_(std::make_unique<Impl>()) {
  // A client that hangs up before the body is sent must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->options = options;
  impl_->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl_->ctx) throw std::runtime_error("SSL_CTX_new failed");
  const char* cert = options.untrusted_certificate ? "untrusted-server.pem" : "server.pem";
  const char* key = options.untrusted_certificate ? "untrusted-server.key" : "server.key";
  if (SSL_CTX_use_certificate_chain_file(impl_->ctx.get(), pki(cert).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx.get(), pki(key).c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("cannot load the test server certificate from " QM_TEST_PKI_DIR);
  }
  // A null argument is passed here because select_alpn finds its per-connection vector through the
  // SSL app data instead.
  SSL_CTX_set_alpn_select_cb(impl_->ctx.get(), select_alpn, nullptr);

  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->listen_fd < 0 || impl_->stop_fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // The thread captures a raw Impl pointer; the destructor joins it before impl_ is freed.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  // The flag is set before the eventfd write, so the accept loop sees stopping as soon as it
  // wakes.
  impl_->stopping.store(true);
  std::uint64_t one = 1;
  // The eventfd counter is never read back, so stop_fd stays readable and every later poll on it
  // returns at once.
  [[maybe_unused]] auto written = ::write(impl_->stop_fd, &one, sizeof one);
  impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Wakes workers blocked in a read or write.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    // The acceptor has already been joined, so no new workers can appear; joining happens outside
    // the lock because exiting workers take the mutex.
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
  ::close(impl_->stop_fd);
}

void HttpsTestServer::route(const std::string& target, Reply reply) {
  // Every request to this target gets its own copy of the same reply.
  route(target, Handler([reply = std::move(reply)](const SeenRequest&) { return reply; }));
}

void HttpsTestServer::route(const std::string& target, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Replaces any earlier route for this target; matching is exact on the whole target, including
  // any query.
  impl_->routes[target] = std::move(handler);
}

int HttpsTestServer::port() const { return impl_->port; }
std::string HttpsTestServer::host() const { return "127.0.0.1:" + std::to_string(impl_->port); }
std::string HttpsTestServer::url(const std::string& target) const { return "https://" + host() + target; }

// Returns a copy, so the caller may inspect it while workers keep recording.
std::vector<SeenRequest> HttpsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->seen;
}

std::size_t HttpsTestServer::body_bytes_sent() const { return impl_->body_bytes.load(); }

int HttpsTestServer::connections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->accepted;
}

// Both bundles are read from disk on each call and throw when the file is missing.
std::string test_root_bundle_pem() { return read_file(pki("test-ca.pem")); }
std::string untrusted_root_bundle_pem() { return read_file(pki("untrusted-ca.pem")); }

}  // namespace qm::testing
