#include "usage/usage_document.h"

namespace qm::usage {

std::optional<nlohmann::json> parse_usage_document(std::string_view bytes) {
  // The library would skip a byte order mark; the service never sends one and a
  // standard reader refuses it.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The library reads a zero byte as the end of its input and would ignore what
  // follows; JSON text never holds one unescaped.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  // No exceptions, no comments; the library itself refuses invalid UTF-8,
  // anything but JSON white space after the value, and numbers that overflow.
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false,
                                                  /*ignore_comments=*/false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

bool usage_document_is_valid(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  auto it = document.find("isValid");
  return it != document.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace qm::usage
