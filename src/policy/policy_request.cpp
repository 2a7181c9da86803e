/*
 * Fetches the client policy for an API key over HTTPS and returns it only after it has been read
 * and validated. PolicyRequestDeps supplies the root URL, the timeouts and the root bundle, and
 * fetch_client_policy is fetch_client_policy_from with the system() values. The steps run in a
 * fixed order: the GET, the status check, a capped body read, deserialize_policy, then
 * validate_policy, and the first failure ends the call.
 */
#include "policy/policy_request.h"

#include "platform/https/https_client.h"
#include "policy/policy_reader.h"
#include "policy/policy_validation.h"
#include "qm/builtins.h"

namespace qm::policy {
namespace {

constexpr std::string_view kPolicyPath = "/quillmote/client-config";
constexpr std::string_view kPolicyUserAgent = builtins::api_user_agent;
constexpr std::size_t kPolicyBodyCap = 8'388'608;

}  // namespace

PolicyRequestDeps PolicyRequestDeps::system() {
  PolicyRequestDeps deps;
  // Only the root URL is filled in here; the timeouts and the empty root bundle keep their member
  // defaults.
  deps.root_url = builtin_service_root_url();
  return deps;
}

std::optional<Policy> fetch_client_policy_from(const PolicyRequestDeps& deps, std::string_view key) {
  // Every failure on the way gives none: no text of the client, the reader or the
  // validation goes anywhere.
  try {
    platform::https::HttpsClientSettings client;
    client.user_agent = std::string(kPolicyUserAgent);
    client.connect_timeout = deps.connect_timeout;
    client.request_timeout = deps.request_timeout;
    client.follow_redirects = false;
    client.root_bundle_pem = deps.root_bundle_pem;

    // The key travels only in the bearer authorization header. The path is appended directly to
    // root_url, so root_url must stop at the host or port.
    auto sent = platform::https::https_get(client, deps.root_url + std::string(kPolicyPath),
                                           {{"authorization", "Bearer " + std::string(key)}});
    if (!sent) return std::nullopt;
    std::unique_ptr<platform::https::HttpsResponse>& response = *sent;
    const int status = response->status();
    if (status >= 400 && status <= 599) return std::nullopt;  // the body is not read

    // Asking for one byte past the cap makes an over-long body detectable. With the cap at
    // 8,388,608, a body of 8,388,609 bytes is read in full and then refused below.
    auto body = response->read_body(kPolicyBodyCap + 1);
    response.reset();  // the connection is not needed for reading the document
    if (!body || body->bytes.size() > kPolicyBodyCap) return std::nullopt;

    auto policy = deserialize_policy(body->bytes);
    if (!policy || !validate_policy(*policy)) return std::nullopt;
    return policy;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Policy> fetch_client_policy(std::string_view key) {
  return fetch_client_policy_from(PolicyRequestDeps::system(), key);
}

}  // namespace qm::policy
