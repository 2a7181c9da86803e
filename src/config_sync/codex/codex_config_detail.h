#pragma once
// The two edits of config.toml each on its own, and the pieces of the catalog edit, which the
// tests compare with the one call that makes both (apply_codex_edits).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config_sync/codex/codex_config.h"
#include "config_sync/toml/toml_document.h"
#include "policy/policy.h"

namespace qm::config_sync::detail {

// The text of config.toml (empty when there is none) and the API key; the new text or a message.
Result<std::string> apply_codex_provider(std::string_view text, std::string_view api_key);

// The text from apply_codex_provider, the Codex home and the policy or none.
Result<CatalogEdit> apply_model_catalog(std::string_view text, const std::filesystem::path& codex_home,
                                        const std::optional<policy::Policy>& policy);

// The policy when it validates and the document names no model catalog of its own, else none.
std::optional<policy::Policy> catalog_applies(const std::optional<policy::Policy>& policy,
                                              const config_sync::Document& document);

// The catalog file path as written into model_catalog_json: the Codex home's text with the separators
// it has, a separator before the file name unless it already ends in one, invalid Unicode as U+FFFD.
std::string catalog_file_path_text(const std::filesystem::path& codex_home);

}  // namespace qm::config_sync::detail
