/*
 * Fetches an update package over HTTPS and returns its bytes only after the minisign check passes.
 * The client follows redirects and trusts the configured root bundle. When the update carries a
 * request timeout, that timeout covers the connection, the request and the whole exchange.
 */
#include "updates/package_download.h"

#include <limits>

#include "platform/https/https_client.h"
#include "updates/minisign.h"
#include "updates/update_checker.h"

namespace qm::updates {

namespace detail {

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The guard keeps total * 10 + digit within uint64. Example: for "18446744073709551616", total
    // is 1844674407370955161 before the last digit, which exceeds (max - 6) / 10 =
    // 1844674407370955160, so the text is refused; a final 5 instead would give the maximum.
    if (total > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    total = total * 10 + digit;
  }
  return total;
}

}  // namespace detail

std::optional<std::string> download_update_package(const AvailableUpdate& update,
                                                   const UpdaterSettings& settings,
                                                   const DownloadChunkCallback& on_chunk,
                                                   const std::function<void()>& on_finish) {
  platform::https::HttpsClientSettings client;
  client.user_agent = std::string(kUpdaterUserAgent);
  if (update.request_timeout) {
    client.connect_timeout = *update.request_timeout;
    client.request_timeout = *update.request_timeout;
    client.total_timeout = *update.request_timeout;
  }
  client.follow_redirects = true;
  client.root_bundle_pem = settings.root_bundle_pem;

  auto result =
      platform::https::https_get(client, update.download_url, {{"Accept", "application/octet-stream"}});
  if (!result) return std::nullopt;
  std::unique_ptr<platform::https::HttpsResponse>& response = *result;
  int status = response->status();
  if (status < 200 || status > 299) return std::nullopt;

  const std::optional<std::uint64_t> total = detail::parse_content_length(response->header("Content-Length"));
  // No size limit applies; the total is nothing when Content-Length is absent or malformed.
  auto body = response->read_body(std::numeric_limits<std::size_t>::max(), [&](std::string_view chunk) {
    if (!chunk.empty() && on_chunk) on_chunk(chunk.size(), total);
  });
  if (!body || !body->complete) return std::nullopt;
  // This runs before the signature check, so it fires even for a package that is then refused.
  if (on_finish) on_finish();

  if (!verify_update_signature(settings.pubkey, update.signature, body->bytes, update.version))
    return std::nullopt;
  return std::move(body->bytes);
}

}  // namespace qm::updates
