// The part of the response interface that no library is needed for.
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
