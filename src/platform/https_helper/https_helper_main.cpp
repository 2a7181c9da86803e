// qm-agent-https: the program's HTTPS requests, one per run, made in a process of their own so
// that libcurl and the TLS stack it brings are never loaded into the program (OpenSSL keeps itself
// loaded until the process ends). The program starts it with a socket on its standard input and
// output, sends one request and then asks for the body piece by piece; the helper ends when the
// program closes its end, or kills it.
#include <curl/curl.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/https_helper/https_wire.h"
#include "platform/process/connection.h"

namespace {

using qm::platform::https::HttpsResponse;
using qm::platform::process::Connection;
namespace wire = qm::platform::https_helper;

// The body is read in slices of this size, each passed on as it comes: the helper never holds
// more of a large download than one slice.
constexpr std::size_t kSlice = 256u << 10;

// Serves one body read of up to `limit` bytes. False when the program can no longer be written to.
bool serve_read(HttpsResponse& response, std::uint64_t limit, Connection& program) {
  std::uint64_t left = limit;
  bool program_gone = false;
  bool complete = false;
  bool failed = false;
  auto pass_on = [&](std::string_view piece) {
    while (!program_gone && !piece.empty()) {
      const std::string_view part = piece.substr(0, wire::kMaxPiece);
      wire::WireWriter frame;
      frame.kind(wire::kBodyPiece);
      frame.text(part);
      program_gone = !program.write_all(frame.bytes());
      piece.remove_prefix(part.size());
    }
  };
  // A read of zero bytes is still asked once: it tells whether the body has ended.
  do {
    const std::size_t slice = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSlice));
    std::optional<HttpsResponse::Body> body = response.read_body(slice, pass_on);
    if (!body) {
      failed = true;
      break;
    }
    left -= body->bytes.size();
    complete = body->complete;
  } while (!complete && left > 0 && !program_gone);
  if (program_gone) return false;
  wire::WireWriter end;
  if (failed) {
    end.kind(wire::kBodyFailed);
  } else {
    end.kind(wire::kBodyEnd);
    end.number(complete ? 1 : 0);
  }
  return program.write_all(end.bytes());
}

int serve(Connection& program) {
  wire::WireReader in([&program](char* buffer, std::size_t size) { return program.read_exact(buffer, size); });
  const std::optional<wire::Request> request = wire::read_request(in);
  if (!request) return EXIT_FAILURE;

  qm::platform::https::HttpsResult result =
      qm::platform::https::https_get(request->settings, request->url, request->headers);
  wire::Head head;
  head.failure = result.failure;
  if (result.response) {
    head.status = result.response->status();
    head.headers = result.response->headers();
  } else if (!head.failure) {
    head.failure = qm::platform::https::HttpsFailure::kClientSetup;
  }
  wire::WireWriter head_frame;
  wire::write_head(head_frame, head);
  if (!program.write_all(head_frame.bytes()) || !result.response) return EXIT_SUCCESS;

  // The program closes its end when it drops the response: that ends the loop.
  while (const std::optional<char> kind = in.kind()) {
    const std::optional<std::uint64_t> limit = in.number();
    if (*kind != wire::kReadBody || !limit) return EXIT_FAILURE;
    if (!serve_read(*result.response, *limit, program)) break;
  }
  return EXIT_SUCCESS;
}

}  // namespace

int main() {
  // A program that has gone is seen as a failed write.
  signal(SIGPIPE, SIG_IGN);
  Connection program = Connection::standard_streams();
  const int code = serve(program);
  curl_global_cleanup();
  return code;
}
