// The client policy body: the strict JSON reader under it reads every text as the library's
// strict event parser does (same verdict, same events); the reader accepts exactly the texts
// whose events have the policy's shape; whatever it accepts is a JSON document of the same
// fields (checked against the library's own reader) and reads back to the same record once
// written out in either form.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "support/json_event_log.h"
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

bool starts_with(const std::string& event, std::string_view prefix) { return event.rfind(prefix, 0) == 0; }

// Whether a value whose first event is `event` has the type the policy asks of `field`.
bool has_field_type(std::string_view field, const std::string& event) {
  if (field == "schema") {
    return starts_with(event, "unsigned ") && std::stoull(event.substr(9)) <= 0xFFFFFFFFull;
  }
  if (field == "catalog") return true;
  return starts_with(event, "string ");
}

// The policy's shape judged from the library's events alone: an object with each of the six
// members once, or an array of the six in order, their types as asked, nesting at most 127 deep.
bool has_policy_shape(const std::vector<std::string>& events) {
  static constexpr std::array<std::string_view, 6> kFields = {"schema",        "service_url", "codex_base_url",
                                                              "default_model", "catalog",     "revision"};
  if (events.empty() || (events[0] != "{" && events[0] != "[")) return false;
  const bool object = events[0] == "{";
  std::array<bool, 6> seen{};
  std::size_t elements = 0;
  std::string_view field;
  int depth = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::string& event = events[i];
    const bool opens = event == "{" || event == "[";
    if (event == "}" || event == "]") {
      --depth;
      continue;
    }
    if (depth == 1) {
      if (object && starts_with(event, "key ")) {
        field = std::string_view(event).substr(4);
        std::size_t index = 0;
        while (index < kFields.size() && kFields[index] != field) ++index;
        if (index == kFields.size() || seen[index]) return false;
        seen[index] = true;
        continue;
      }
      // A member's or element's value begins here.
      if (!object) {
        if (elements == kFields.size()) return false;
        field = kFields[elements++];
      }
      if (!has_field_type(field, event)) return false;
    }
    if (opens && ++depth > 127) return false;
  }
  if (object) {
    for (bool s : seen) {
      if (!s) return false;
    }
    return true;
  }
  return elements == kFields.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto library = qm::test::events_of_the_library(text);
  require(qm::test::events_of_our_reader(text) == library, "read otherwise than by the library's event parser");
  const auto policy = qm::policy::deserialize_policy(text);
  require(policy.has_value() == (library.accepted && has_policy_shape(library.events)),
          "verdict differs from the policy's shape in the library's events");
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
