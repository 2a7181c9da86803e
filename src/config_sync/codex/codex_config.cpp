#include "config_sync/codex/codex_config.h"

#include <string>
#include <vector>

#include "common/unicode.h"
#include "config_sync/codex/codex_config_detail.h"
#include "policy/policy_validation.h"

namespace qm::config_sync {
namespace {

constexpr std::string_view kProviderKey = "model_provider";
constexpr std::string_view kProvidersKey = "model_providers";
constexpr std::string_view kProviderName = "custom";
constexpr std::string_view kCatalogKey = "model_catalog_json";
constexpr std::string_view kModelKey = "model";
constexpr std::string_view kProfileKey = "profile";

// Whether the text names an earlier run's catalog file: its last path segment, with either slash.
bool names_our_catalog(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  const auto slash = text.rfind('/');
  const std::string_view name =
      slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
  return name == kModelCatalogFileName;
}

std::vector<config_sync::NewEntry> provider_table(std::string_view api_key) {
  return {
      {"name", std::string("Quillmote")},     {"base_url", policy::builtin_service_base_url()},
      {"wire_api", std::string("responses")}, {"experimental_bearer_token", std::string(api_key)},
      {"supports_websockets", false},
  };
}

// Registers the maker's service as the "custom" provider and makes it the current one, dropping a
// catalog setting that names an earlier run's file; none when it succeeds, else the message.
std::optional<std::string_view> edit_provider(config_sync::Document& doc, std::string_view api_key) {
  if (doc.root_has(kProfileKey)) return kCodexProfileActiveText;
  if (const auto catalog = doc.root_string(kCatalogKey); catalog && names_our_catalog(*catalog)) {
    doc.remove_root(kCatalogKey);
  }
  doc.set_root_value(kProviderKey, std::string(kProviderName));
  if (!doc.root_has(kProvidersKey)) doc.add_root_table(kProvidersKey);
  if (doc.root_kind(kProvidersKey) != config_sync::EntryKind::kTable) return kCodexProvidersFormatText;
  if (!doc.set_subtable(kProvidersKey, kProviderName, provider_table(api_key)))
    return kCodexProvidersFormatText;
  return std::nullopt;
}

// Points Codex at the catalog file when the policy allows it, and renders the document.
CatalogEdit edit_catalog(config_sync::Document& doc, const std::filesystem::path& codex_home,
                         const std::optional<policy::Policy>& policy) {
  auto applying = detail::catalog_applies(policy, doc);
  if (!applying) return CatalogEdit{doc.render(), std::nullopt};
  doc.set_root_value(kCatalogKey, detail::catalog_file_path_text(codex_home));
  if (!doc.root_has(kModelKey)) doc.set_root_value(kModelKey, applying->default_model);
  return CatalogEdit{doc.render(), std::move(applying)};
}

}  // namespace

namespace detail {

std::string catalog_file_path_text(const std::filesystem::path& codex_home) {
#ifdef _WIN32
  const std::wstring& native = codex_home.native();
  std::string text = unicode::utf16_to_utf8_lossy(std::u16string(native.begin(), native.end()));
  const bool ends_in_separator = !text.empty() && (text.back() == '\\' || text.back() == '/');
#else
  std::string text = unicode::to_valid_utf8(codex_home.native());
  const bool ends_in_separator = !text.empty() && text.back() == '/';
#endif
  if (!ends_in_separator) text += static_cast<char>(std::filesystem::path::preferred_separator);
  text += kModelCatalogFileName;
  return text;
}

std::optional<policy::Policy> catalog_applies(const std::optional<policy::Policy>& policy,
                                              const config_sync::Document& document) {
  if (!policy) return std::nullopt;
  if (!policy::validate_policy(*policy).ok()) return std::nullopt;
  if (document.root_has(kCatalogKey)) return std::nullopt;
  return policy;
}

Result<std::string> apply_codex_provider(std::string_view text, std::string_view api_key) {
  auto parsed = config_sync::Document::parse_borrowing(text);
  if (!parsed) return fail(std::string(kCodexConfigSyntaxText));
  if (const auto refused = edit_provider(*parsed, api_key)) return fail(std::string(*refused));
  return parsed->render();
}

Result<CatalogEdit> apply_model_catalog(std::string_view text, const std::filesystem::path& codex_home,
                                        const std::optional<policy::Policy>& policy) {
  auto parsed = config_sync::Document::parse_borrowing(text);
  if (!parsed) return fail(std::string(kEditedConfigSyntaxText));
  return edit_catalog(*parsed, codex_home, policy);
}

}  // namespace detail

Result<CatalogEdit> apply_codex_edits(std::string_view text, std::string_view api_key,
                                      const std::filesystem::path& codex_home,
                                      const std::optional<policy::Policy>& policy) {
  auto parsed = config_sync::Document::parse_borrowing(text);
  if (!parsed) return fail(std::string(kCodexConfigSyntaxText));
  if (const auto refused = edit_provider(*parsed, api_key)) return fail(std::string(*refused));
  // The catalog edit goes on in the same document: reading the rendered text again would give a
  // document that renders the same and answers the same, since rendering only writes out the
  // document's lines in its order.
  return edit_catalog(*parsed, codex_home, policy);
}

}  // namespace qm::config_sync
