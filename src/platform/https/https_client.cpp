// What every build's HTTPS client shares, whichever process runs the request.
// The built-in roots are in root_bundle.cpp, so that only what checks certificates links them.
#include "platform/https/https_client.h"

#include "common/ascii.h"

namespace qm::platform::https {

std::optional<std::string_view> HttpsResponse::header(std::string_view name) const {
  for (const auto& h : headers()) {
    if (ascii_iequal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

}  // namespace qm::platform::https
