/*
 * Checks a deserialized Policy against the built-in service addresses and its model catalog.
 * validate_policy runs its tests in a fixed order and returns the text of the first one that
 * fails. A policy with a wrong schema therefore reports kIncompatibleText even when its catalog is
 * broken too. Both addresses come from the one built-in API host, so a policy naming any other
 * host is refused.
 */
#include "policy/policy_validation.h"

#include <unordered_set>

#include "qm/builtins.h"

namespace qm::policy {
namespace {

using nlohmann::json;

constexpr std::string_view kIncompatibleText = "中转站配置格式不兼容，请联系管理员。";
constexpr std::string_view kNoCatalogText = "中转站未返回 Codex 模型目录。";
constexpr std::string_view kNoModelsText = "中转站没有返回可用的 GPT 模型。";
constexpr std::string_view kMissingSlugText = "模型名称缺失。";
constexpr std::string_view kInvalidModelText = "中转站返回了无效的 GPT 模型配置。";
constexpr std::string_view kDefaultModelText = "中转站的默认模型不在可用模型列表中。";

constexpr std::string_view kSlugPrefix = "gpt-";
constexpr std::size_t kSlugMin = 4;
constexpr std::size_t kSlugMax = 104;

// Exactly 64 characters, each a digit or a letter a to f in either case. A 63-character value
// fails on its size before any character is checked.
bool is_hex_revision(std::string_view r) {
  if (r.size() != 64) return false;
  for (char c : r) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A slug has 4 to 104 characters, starts with lowercase "gpt-" and uses only ASCII letters,
// digits, dots and hyphens. "gpt-4.1-mini" passes, "GPT-4" fails the case-sensitive prefix, and
// "gpt-4 mini" fails on the space.
bool is_valid_slug(std::string_view slug) {
  if (slug.size() < kSlugMin || slug.size() > kSlugMax || slug.substr(0, kSlugPrefix.size()) != kSlugPrefix) {
    return false;
  }
  for (char c : slug) {
    bool ok =
        c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!ok) return false;
  }
  return true;
}

Error fail_with(std::string_view text) { return fail(std::string(text)); }

}  // namespace

std::string builtin_service_root_url() { return "https://" + std::string(qm::builtins::api_host); }

std::string builtin_service_base_url() { return builtin_service_root_url() + "/v1"; }

Result<void> validate_policy(const Policy& policy) {
  if (policy.schema != 1 || policy.service_url != builtin_service_root_url() ||
      policy.codex_base_url != builtin_service_base_url() || !is_hex_revision(policy.revision)) {
    return fail_with(kIncompatibleText);
  }

  if (!policy.catalog.is_object()) return fail_with(kNoCatalogText);
  const auto& members = policy.catalog.get_ref<const json::object_t&>();
  auto models_it = members.find("models");
  if (models_it == members.end() || !models_it->second.is_array()) return fail_with(kNoCatalogText);
  const auto& models = models_it->second.get_ref<const json::array_t&>();
  if (models.empty()) return fail_with(kNoModelsText);

  // Views into the record's own texts; nothing is copied.
  std::unordered_set<std::string_view> slugs;
  slugs.reserve(models.size());
  for (const json& model : models) {
    // Any catalog entry that is not an object counts as a missing slug.
    if (!model.is_object()) return fail_with(kMissingSlugText);
    const auto& fields = model.get_ref<const json::object_t&>();
    auto slug_it = fields.find("slug");
    if (slug_it == fields.end() || !slug_it->second.is_string()) return fail_with(kMissingSlugText);
    std::string_view slug = slug_it->second.get_ref<const std::string&>();
    // insert reports false for a slug already seen, so a duplicate slug fails with the same text
    // as a malformed one.
    if (!is_valid_slug(slug) || !slugs.insert(slug).second) return fail_with(kInvalidModelText);
  }

  // The default must equal one of the listed slugs exactly; no case folding or prefix match is
  // done.
  if (!slugs.contains(policy.default_model)) return fail_with(kDefaultModelText);
  return Ok{};
}

}  // namespace qm::policy
