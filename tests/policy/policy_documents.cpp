/*
 * Builds one valid policy in two forms, an ordered JSON document and the Policy record reading it
 * should give, so reader tests can compare them; both use the same builtin URLs, model and
 * revision.
 */
#include "policy_documents.h"

#include "policy/policy_validation.h"

namespace qm::policy::test {

nlohmann::ordered_json valid_document() {
  nlohmann::ordered_json doc;
  doc["schema"] = 1;
  doc["service_url"] = builtin_service_root_url();
  doc["codex_base_url"] = builtin_service_base_url();
  doc["default_model"] = "gpt-5";
  doc["catalog"] = {{"models", {{{"slug", "gpt-5"}, {"display", "GPT-5"}}, {{"slug", "gpt-5-mini"}}}},
                    {"version", 3}};
  doc["revision"] = std::string(64, 'a');
  return doc;
}

std::string valid_text() { return valid_document().dump(); }

Policy valid_policy() {
  Policy p;
  p.schema = 1;
  p.service_url = builtin_service_root_url();
  p.codex_base_url = builtin_service_base_url();
  p.default_model = "gpt-5";
  // The catalog goes through dump and parse to turn the ordered_json value into the plain json
  // type Policy holds.
  p.catalog = nlohmann::json::parse(valid_document()["catalog"].dump());
  p.revision = std::string(64, 'a');
  return p;
}

}  // namespace qm::policy::test
