/*
 * Fetches the stored key's usage in one HTTPS GET and turns every failure into a user message: the
 * key is loaded and format-checked, the request goes to the configured API host with a bearer
 * header and no redirects, and the body is size-limited, parsed strictly and checked for "isValid"
 * before summarize_usage reduces it. fetch_usage runs the same path with UsageDeps::system().
 */
#include "usage/usage_request.h"

#include <utility>
#include <vector>

#include "platform/https/https_client.h"
#include "qm/builtins.h"
#include "settings/api_key.h"
#include "settings/key_store.h"
#include "usage/usage_document.h"

namespace qm::usage {

UsageDeps UsageDeps::system() {
  UsageDeps deps;
  deps.load_key = [] { return settings::load_api_key(); };
  deps.api_host = std::string(builtins::api_host);
  return deps;
}

Result<UsageSummary> fetch_usage_with(const UsageDeps& deps) {
  QM_TRY_ASSIGN(const std::optional<std::string> stored, deps.load_key());
  if (!stored) return fail(std::string(kNoKeyText));
  const std::string& key = *stored;
  // Checked before any network use, so a malformed key is never sent.
  if (!settings::is_valid_api_key(key)) return fail(std::string(kBadKeyText));

  platform::https::HttpsClientSettings client;
  client.user_agent = std::string(kUsageUserAgent);
  client.connect_timeout = deps.connect_timeout;
  client.request_timeout = deps.request_timeout;
  client.follow_redirects = false;
  client.root_bundle_pem = deps.root_bundle_pem;

  std::string url = "https://" + deps.api_host + std::string(kUsagePathAndQuery);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", "Bearer " + key},
      {"Cache-Control", "no-cache"},
  };
  auto sent = platform::https::https_get(client, url, headers);
  if (!sent) {
    // Only a client that could not be set up gets its own text; every other transport failure
    // reads as no response.
    if (sent.error() == platform::https::HttpsFailure::kClientSetup)
      return fail(std::string(kClientSetupText));
    return fail(std::string(kNoResponseText));
  }

  // Redirects are never followed, so a 3xx ends here like any other failure status.
  std::unique_ptr<platform::https::HttpsResponse>& response = *sent;
  int status = response->status();
  if (status < 200 || status > 299) return fail(std::string(kStatusText));

  // One byte past the limit is enough to tell an oversized body; the rest is never read.
  std::optional<platform::https::HttpsResponse::Body> body = response->read_body(kUsageBodyLimit + 1);
  if (!body) return fail(std::string(kReadText));
  // With the 1,048,576-byte limit, reading 1,048,577 bytes is what marks the body as too large.
  if (body->bytes.size() > kUsageBodyLimit) return fail(std::string(kTooLargeText));

  std::optional<nlohmann::json> document = parse_usage_document(body->bytes);
  if (!document) return fail(std::string(kFormatText));
  if (!usage_document_is_valid(*document)) return fail(std::string(kNotValidText));
  return summarize_usage(*document);
}

Result<UsageSummary> fetch_usage() { return fetch_usage_with(UsageDeps::system()); }

}  // namespace qm::usage
