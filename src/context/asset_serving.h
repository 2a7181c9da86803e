#pragma once
// How a request of the web view to the program's own origin becomes an answer
// from the asset table: path rules, fallbacks, content type and headers.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_table.h"

namespace qm::context {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
  std::string body;
  std::optional<std::string> found_key;  // none for the failure answer
};

struct ServeSettings {
  std::optional<std::string> csp;  // the configured policy text
  std::string origin;              // the page's origin, e.g. "qm://localhost"
};

// Full answer for one request address (scheme://host/path?query or just a path).
AssetResponse serve_asset_request(const AssetTable& table, std::string_view request_address,
                                  const ServeSettings& settings);

// The steps of serve_asset_request, each tried on its own by the tests.
namespace detail {

// Cuts the address at "?"/"#", takes its path, drops one trailing "/", percent-decodes
// it and drops one leading "/" ("index.html" for an empty path).
std::string request_path(std::string_view request_address);

// "%XX" escapes decoded; an incomplete or invalid escape stays as written and bytes
// that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// "/" + the segments of `path` ("/" and "\" separate; empty and "." dropped, ".." kept).
std::string asset_key(std::string_view path);

// The configured policy with the given sources merged into script-src/style-src.
std::string compose_csp_header(std::string_view policy, const std::vector<CspSource>& sources);

// Signature first (except for ".svg" paths; "text/plain" ignored), then extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// The frame's body for a request that no attempt could answer.
std::string asset_not_found_text(std::string_view path);

}  // namespace detail

}  // namespace qm::context
