#pragma once
// The edit of Codex's config.toml: registers the maker's service as the "custom" provider and, when
// the client policy allows it, points Codex at the model catalog file. Text in, text out; no files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "policy/policy.h"

namespace qm::config_sync {

// The model catalog file in the Codex home.
inline constexpr std::string_view kModelCatalogFileName = "quillmote-models.json";

inline constexpr std::string_view kCodexConfigSyntaxText = "已有 Codex 配置格式错误，请先修复 config.toml。";
inline constexpr std::string_view kCodexProfileActiveText =
    "Codex 当前启用了自定义 profile，请先取消该 profile 再应用 QM 配置。";
inline constexpr std::string_view kCodexProvidersFormatText = "Codex model_providers 格式不正确。";
inline constexpr std::string_view kEditedConfigSyntaxText = "配置格式错误。";

struct CatalogEdit {
  std::string text;                      // the final config.toml text
  std::optional<policy::Policy> policy;  // set when the catalog applies
};

// Both edits of one run on the text of config.toml (empty when there is none): the maker's service
// registered as the "custom" provider with this API key, then, when the policy validates and the
// text names no model catalog of its own, model_catalog_json naming the catalog file (and the
// policy's default model where no model is set). The text is parsed and checked once and rendered once.
Result<CatalogEdit> apply_codex_edits(std::string_view text, std::string_view api_key,
                                      const std::filesystem::path& codex_home,
                                      const std::optional<policy::Policy>& policy);

}  // namespace qm::config_sync
