#include "usage/usage_document.h"

#include "common/strict_json.h"

namespace qm::usage {

std::optional<nlohmann::json> parse_usage_document(std::string_view bytes) {
  // The service never sends a byte-order mark or a NUL byte, and a standard reader refuses
  // both; the library itself refuses invalid UTF-8, anything but JSON white space after the
  // value, and numbers that overflow.
  return parse_strict_json(bytes);
}

bool usage_document_is_valid(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  auto it = document.find("isValid");
  return it != document.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qm::usage
