#pragma once
// What the program and its HTTPS helper say to each other over the helper's standard streams.
// The program sends one request; the helper answers with the response head (or the failure);
// then each body read is one command from the program, answered by pieces of the body and an
// end mark. Numbers are 8 bytes, least significant first; texts carry their length in front.
// Both sides are this program's, but every read is bounded, so a broken peer is only an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/https/https_client.h"

namespace qm::platform::https_helper {

// The first number of a request; a helper from another build refuses the request.
inline constexpr std::uint64_t kWireVersion = 1;

// Frame kinds.
inline constexpr char kHead = 'H';        // helper: status and headers follow
inline constexpr char kFailed = 'F';      // helper: the request failed; its HttpsFailure follows
inline constexpr char kReadBody = 'R';    // program: read up to the limit that follows
inline constexpr char kBodyPiece = 'C';   // helper: a piece of the body follows
inline constexpr char kBodyEnd = 'E';     // helper: the read is over; whether the body ended follows
inline constexpr char kBodyFailed = 'X';  // helper: the read failed

// Bounds on what one frame may carry.
inline constexpr std::size_t kMaxText = 64u << 20;  // a root bundle, a URL, a header
inline constexpr std::size_t kMaxHeaders = 10000;
inline constexpr std::size_t kMaxPiece = 64u << 10;  // one body piece

struct Request {
  https::HttpsClientSettings settings;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The helper's answer to a request.
struct Head {
  std::optional<https::HttpsFailure> failure;
  int status = 0;
  std::vector<https::HttpsHeader> headers;
};

class WireWriter {
 public:
  void kind(char kind) { bytes_.push_back(kind); }
  void number(std::uint64_t value);
  void text(std::string_view text);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class WireReader {
 public:
  // `read_exact` fills the buffer completely or returns false.
  using ReadExact = std::function<bool(char* buffer, std::size_t size)>;
  explicit WireReader(ReadExact read_exact) : read_exact_(std::move(read_exact)) {}

  std::optional<char> kind();
  std::optional<std::uint64_t> number();
  // Nothing when the length is above `limit`.
  std::optional<std::string> text(std::size_t limit = kMaxText);

 private:
  ReadExact read_exact_;
};

void write_request(WireWriter& out, const Request& request);
std::optional<Request> read_request(WireReader& in);

void write_head(WireWriter& out, const Head& head);
std::optional<Head> read_head(WireReader& in);

}  // namespace qm::platform::https_helper
