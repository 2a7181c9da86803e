// The configuration JSON reader: an accepted text is one JSON value within the nesting limit, and
// both written forms read back to an equal value (numbers keep their kind).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/strict_json.h"
#include "config_sync/json/json_text.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/json_depth.h"

using qm::fuzz::require;
namespace cs = qm::config_sync;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = cs::parse_json_text(bytes);
  if (!value) return 0;
  require(bytes.find('\0') == std::string_view::npos, "accepted a text with a NUL byte");
  require(qm::fuzz::json_depth(*value) <= static_cast<std::size_t>(qm::kMaxJsonDepth),
          "accepted a value nested deeper than the limit");
  require(cs::json_values_equal(*value, *value), "a value differs from itself");
  for (const std::string& written : {cs::to_pretty_json(*value), cs::to_compact_json(*value)}) {
    const auto again = cs::parse_json_text(written);
    require(again.has_value(), "refused its own value written out");
    require(cs::json_values_equal(*again, *value), "value changed on the way through its text");
  }
  return 0;
}
