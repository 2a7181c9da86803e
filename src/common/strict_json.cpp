/*
 * Refuses input that starts with a UTF-8 byte-order mark or holds a NUL, then builds the document
 * under the given rules. The result is returned only when the reading succeeded.
 */
#include "common/strict_json.h"

#include "common/strict_json_builder.h"
#include "common/strict_json_reader.h"

namespace qm {

bool passes_json_front(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return false;
  return bytes.find('\0') == std::string_view::npos;
}

std::optional<nlohmann::json> parse_strict_json(std::string_view bytes, const StrictJsonRules& rules) {
  StrictJsonBuilder builder(rules);
  if (!read_strict_json(bytes, builder)) return std::nullopt;
  return builder.take();
}

}  // namespace qm
