// The program's HTTPS client on Linux: each request runs in a helper process, qm-agent-https
// beside the program, started for the request and ended when its response is dropped. libcurl
// and its TLS stack then never load into the program: they are not needed before the window is
// on screen, and OpenSSL, once loaded, would stay until the program ends. Without the helper the
// client cannot be built (HttpsFailure::kClientSetup), which every caller already handles.
#include <memory>
#include <string>
#include <utility>

#include "platform/https_helper/https_wire.h"
#include "platform/module_loader/module_loader.h"
#include "platform/process/connection.h"

namespace qm::platform::https {
namespace {

using https_helper::WireReader;
using https_helper::WireWriter;

constexpr const char* kHelperFile = "qm-agent-https";

WireReader reader_of(process::Connection& connection) {
  return WireReader([&connection](char* buffer, std::size_t size) { return connection.read_exact(buffer, size); });
}

// The response held by the helper, read through it. Dropping it ends the helper.
class HelperResponse final : public HttpsResponse {
 public:
  HelperResponse(process::ChildProcess helper, process::Connection connection, https_helper::Head head)
      : helper_(std::move(helper)), connection_(std::move(connection)), head_(std::move(head)) {}

  int status() const override { return head_.status; }
  const std::vector<HttpsHeader>& headers() const override { return head_.headers; }
  std::optional<Body> read_body(std::size_t limit, const ChunkCallback& on_chunk) override;

 private:
  process::ChildProcess helper_;    // destroyed last: ended and waited for
  process::Connection connection_;  // after its connection is closed
  https_helper::Head head_;
  bool broken_ = false;  // a read failed: the body can no longer be read
};

std::optional<HttpsResponse::Body> HelperResponse::read_body(std::size_t limit, const ChunkCallback& on_chunk) {
  if (broken_) return std::nullopt;
  broken_ = true;  // until the read ends as it should
  WireWriter command;
  command.kind(https_helper::kReadBody);
  command.number(limit);
  if (!connection_.write_all(command.bytes())) return std::nullopt;
  WireReader in = reader_of(connection_);
  Body body;
  while (const std::optional<char> kind = in.kind()) {
    if (*kind == https_helper::kBodyPiece) {
      std::optional<std::string> piece = in.text(https_helper::kMaxPiece);
      if (!piece || piece->size() > limit - body.bytes.size()) return std::nullopt;
      if (on_chunk) on_chunk(*piece);
      body.bytes.append(*piece);
    } else if (*kind == https_helper::kBodyEnd) {
      const std::optional<std::uint64_t> complete = in.number();
      if (!complete || *complete > 1) return std::nullopt;
      body.complete = *complete == 1;
      broken_ = false;
      return body;
    } else {
      return std::nullopt;  // the read failed, or the helper said something else
    }
  }
  return std::nullopt;  // the helper ended in the middle of the body
}

}  // namespace

HttpsResult https_get(const HttpsClientSettings& settings, std::string_view url,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  auto cannot_build = [] { return HttpsResult{nullptr, HttpsFailure::kClientSetup}; };
  const std::optional<std::string> helper_path = module_loader::find_program_file(kHelperFile);
  if (!helper_path) return cannot_build();
  process::ProcessCommand command;
  command.program = *helper_path;
  command.streams = process::Streams::kConnected;
  std::optional<process::ChildProcess> helper = process::ChildProcess::start(command);
  if (!helper) return cannot_build();
  std::optional<process::Connection> connection = process::take_connection(*helper);
  if (!connection) return cannot_build();

  // The built-in roots are the program's own (its built-in values), not the helper's.
  HttpsClientSettings sent = settings;
  if (sent.root_bundle_pem.empty()) sent.root_bundle_pem = std::string(builtin_root_bundle());
  WireWriter request;
  https_helper::write_request(request, https_helper::Request{std::move(sent), std::string(url), headers});
  if (!connection->write_all(request.bytes())) return cannot_build();
  WireReader in = reader_of(*connection);
  std::optional<https_helper::Head> head = https_helper::read_head(in);
  if (!head) return cannot_build();  // the helper ended without an answer
  if (head->failure) return HttpsResult{nullptr, head->failure};
  return HttpsResult{std::make_unique<HelperResponse>(std::move(*helper), std::move(*connection), std::move(*head)),
                     std::nullopt};
}

}  // namespace qm::platform::https
