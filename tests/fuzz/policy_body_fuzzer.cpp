// The client policy body: whatever the reader accepts is a JSON document of the same fields
// (checked against the library's own reader) and reads back to the same record once written out
// in either form.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "policy/policy_reader.h"
#include "policy/policy_validation.h"

namespace {

using nlohmann::json;
using qm::fuzz::require;
using qm::policy::Policy;

json as_object(const Policy& p) {
  return json{{"schema", p.schema},   {"service_url", p.service_url}, {"codex_base_url", p.codex_base_url},
              {"default_model", p.default_model}, {"catalog", p.catalog},   {"revision", p.revision}};
}

json as_array(const Policy& p) {
  return json::array({p.schema, p.service_url, p.codex_base_url, p.default_model, p.catalog, p.revision});
}

// The same fields as the library reads them from the whole text.
void require_same_as_plain_reader(std::string_view text, const Policy& p) {
  const json plain = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  require(!plain.is_discarded(), "accepted a text that is no JSON");
  if (plain.is_object()) {
    require(plain.size() == 6, "accepted an object without exactly six members");
    require(plain == as_object(p), "fields differ from the JSON value");
  } else {
    require(plain.is_array() && plain.size() == 6, "accepted a value that is no six-element array");
    require(plain == as_array(p), "fields differ from the JSON value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto policy = qm::policy::deserialize_policy(text);
  if (!policy) return 0;
  require_same_as_plain_reader(text, *policy);
  (void)qm::policy::validate_policy(*policy);

  for (const json& form : {as_object(*policy), as_array(*policy)}) {
    const std::string written = form.dump();
    const auto again = qm::policy::deserialize_policy(written);
    require(again.has_value(), "refused its own record written out");
    require(*again == *policy, "record changed on the way through its text");
  }
  return 0;
}
