#pragma once
// The program's HTTPS client: blocking, one client per request, nothing kept
// between requests. The interface is pull-style so callers can apply a status
// rule before any body byte is read.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace qm::platform::https {

struct HttpsClientSettings {
  std::string user_agent;
  // Zero or negative durations mean no bound of this client's own.
  std::chrono::milliseconds connect_timeout{0};  // includes the TLS handshake
  // Bounds the wait from sending until the response head arrives (connecting
  // included) and, again, each later wait for more body data.
  std::chrono::milliseconds request_timeout{0};
  // When set, bounds the whole exchange from sending to the last body byte.
  std::optional<std::chrono::milliseconds> total_timeout;
  bool follow_redirects = false;  // the program's own requests never follow
  // PEM roots that server certificates must chain to. Empty: the built-in bundle.
  std::string root_bundle_pem;
};

enum class HttpsFailure {
  kClientSetup,  // the client could not be built, or the URL is not https
  kSend,         // no response head: resolve, connect, proxy, TLS, certificate, timeout
  kRead,         // the body broke off or a wait for more data timed out
};

struct HttpsHeader {
  std::string name;   // as sent by the server
  std::string value;  // surrounding white space removed
};

class HttpsResponse {
 public:
  virtual ~HttpsResponse() = default;
  virtual int status() const = 0;
  virtual const std::vector<HttpsHeader>& headers() const = 0;
  // First header of this name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;

  // Reads body data until the end of the body or until `limit` bytes have been
  // read in all (then stops without reading further). Each piece is handed to
  // `on_chunk` (may be empty) before it is appended to the returned bytes.
  struct Body {
    std::string bytes;
    bool complete = false;  // true when the body ended before `limit` bytes were read
  };
  using ChunkCallback = std::function<void(std::string_view chunk)>;
  // Returns nothing when a read fails (HttpsFailure::kRead).
  virtual std::optional<Body> read_body(std::size_t limit, const ChunkCallback& on_chunk = {}) = 0;
};

// Sends one GET and waits for the response head; the response, or why none came.
// `headers` are added as given ("Name", "value"); the client adds user-agent,
// "accept: */*" unless an accept header is given, and host; never accept-encoding.
Result<std::unique_ptr<HttpsResponse>, HttpsFailure> https_get(
    const HttpsClientSettings& settings, std::string_view url,
    const std::vector<std::pair<std::string, std::string>>& headers);

// The built-in set of public roots, embedded at build time.
std::string_view builtin_root_bundle();

}  // namespace qm::platform::https
