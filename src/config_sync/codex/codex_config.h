#pragma once
// The edit of Codex's config.toml: registers the maker's service as the "custom" provider and, when
// the client policy allows it, points Codex at the model catalog file. Text in, text out; no files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config_sync/toml/toml_document.h"
#include "policy/policy.h"

namespace qm::config_sync {

// The model catalog file in the Codex home.
inline constexpr std::string_view kModelCatalogFileName = "quillmote-models.json";

inline constexpr std::string_view kCodexConfigSyntaxText = "已有 Codex 配置格式错误，请先修复 config.toml。";
inline constexpr std::string_view kCodexProfileActiveText =
    "Codex 当前启用了自定义 profile，请先取消该 profile 再应用 QM 配置。";
inline constexpr std::string_view kCodexProvidersFormatText = "Codex model_providers 格式不正确。";
inline constexpr std::string_view kEditedConfigSyntaxText = "配置格式错误。";

// The text of config.toml (empty when there is none) and the API key; the new text or a message.
Result<std::string> apply_codex_provider(std::string_view text, std::string_view api_key);

// The policy when it validates and the document names no model catalog of its own, else none.
std::optional<policy::Policy> catalog_applies(const std::optional<policy::Policy>& policy,
                                              const config_sync::Document& document);

struct CatalogEdit {
  std::string text;                      // the final config.toml text
  std::optional<policy::Policy> policy;  // set when the catalog applies
};

// The text from apply_codex_provider, the Codex home and the policy or none.
Result<CatalogEdit> apply_model_catalog(std::string_view text, const std::filesystem::path& codex_home,
                                        const std::optional<policy::Policy>& policy);

// Both edits of one run, as the configuration transaction makes them: the result of
// apply_codex_provider, then apply_model_catalog on its text, with the text parsed and checked
// once and rendered once.
Result<CatalogEdit> apply_codex_edits(std::string_view text, std::string_view api_key,
                                      const std::filesystem::path& codex_home,
                                      const std::optional<policy::Policy>& policy);

// The catalog file path as written into model_catalog_json: the Codex home's text with the separators
// it has, a separator before the file name unless it already ends in one, invalid Unicode as U+FFFD.
std::string catalog_file_path_text(const std::filesystem::path& codex_home);

}  // namespace qm::config_sync
