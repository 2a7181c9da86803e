#pragma once
// The content test that every consumer runs before it trusts a policy.
#include <string>
#include <string_view>

#include "common/result.h"
#include "policy/policy.h"

namespace qm::policy {

inline constexpr std::string_view kIncompatibleText = "中转站配置格式不兼容，请联系管理员。";
inline constexpr std::string_view kNoCatalogText = "中转站未返回 Codex 模型目录。";
inline constexpr std::string_view kNoModelsText = "中转站没有返回可用的 GPT 模型。";
inline constexpr std::string_view kMissingSlugText = "模型名称缺失。";
inline constexpr std::string_view kInvalidModelText = "中转站返回了无效的 GPT 模型配置。";
inline constexpr std::string_view kDefaultModelText = "中转站的默认模型不在可用模型列表中。";

// "https://" followed by the built-in API host, nothing after it.
std::string builtin_service_root_url();
// The root URL followed by "/v1".
std::string builtin_service_base_url();

// Success, or the first failing test's text.
Result<void> validate_policy(const Policy& policy);

}  // namespace qm::policy
