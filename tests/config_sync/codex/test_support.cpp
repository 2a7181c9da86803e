/*
 * Builds the fixtures the tests share: a policy filled from the built-in service URLs, the default
 * model and a two-model catalog; a placeholder filler; and the text of the provider block, with
 * the key written as a TOML string by render_string.
 */
#include "test_support.h"

#include "config_sync/toml/toml_document.h"
#include "config_sync/toml/toml_strings.h"
#include "policy/policy_validation.h"

namespace qm::config_sync::testing {

policy::Policy valid_policy() {
  policy::Policy p;
  p.schema = 1;
  p.service_url = policy::builtin_service_root_url();
  p.codex_base_url = policy::builtin_service_base_url();
  p.default_model = std::string(kDefaultModel);
  p.catalog = nlohmann::json::parse(R"({"models":[{"slug":"gpt-5.1-codex"},{"slug":"gpt-5-mini"}]})");
  p.revision = std::string(64, 'a');
  return p;
}

std::string fill(std::string_view text) {
  std::string out(text);
  auto replace_all = [&out](std::string_view from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that itself contains the
    // placeholder is not expanded again.
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  };
  replace_all("{BASE}", policy::builtin_service_base_url());
  replace_all("{KEY}", std::string(kKey));
  replace_all("{MODEL}", std::string(kDefaultModel));
  return out;
}

std::string custom_block(std::string_view key) {
  return "[model_providers.custom]\n"
         "name = \"Quillmote\"\n"
         "base_url = \"" +
         policy::builtin_service_base_url() +
         "\"\n"
         "wire_api = \"responses\"\n"
         "experimental_bearer_token = " +
         config_sync::detail::render_string(key) +
         "\n"
         "supports_websockets = false\n";
}

}  // namespace qm::config_sync::testing
