#include "config_sync/codex/codex_config.h"

#include <cstdint>
#include <string>
#include <vector>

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

// Bytes as UTF-8 text; each maximal ill-formed part becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      const unsigned char d = at(j);
      const bool ok = got == 0 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
      if (!ok) break;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

#ifdef _WIN32
// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::wstring_view units) {
  std::string out;
  auto put = [&out](std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = static_cast<std::uint16_t>(units[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const std::uint32_t v = static_cast<std::uint16_t>(units[i + 1]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        put(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    put(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
  }
  return out;
}
#endif

std::vector<toml_edit::NewEntry> provider_table(std::string_view api_key) {
  return {
      {"name", std::string("Quillmote")},     {"base_url", policy::builtin_service_base_url()},
      {"wire_api", std::string("responses")}, {"experimental_bearer_token", std::string(api_key)},
      {"supports_websockets", false},
  };
}

}  // namespace

std::string catalog_file_path_text(const std::filesystem::path& codex_home) {
#ifdef _WIN32
  std::string text = utf16_lossy(codex_home.native());
  const bool ends_in_separator = !text.empty() && (text.back() == '\\' || text.back() == '/');
#else
  std::string text = utf8_lossy(codex_home.native());
  const bool ends_in_separator = !text.empty() && text.back() == '/';
#endif
  if (!ends_in_separator) text += static_cast<char>(std::filesystem::path::preferred_separator);
  text += kModelCatalogFileName;
  return text;
}

Result<std::string> apply_codex_provider(std::string_view text, std::string_view api_key) {
  auto parsed = toml_edit::Document::parse(text);
  if (!parsed) return fail(std::string(kCodexConfigSyntaxText));
  toml_edit::Document& doc = *parsed;
  if (doc.root_has(kProfileKey)) return fail(std::string(kCodexProfileActiveText));
  if (const auto catalog = doc.root_string(kCatalogKey); catalog && names_our_catalog(*catalog)) {
    doc.remove_root(kCatalogKey);
  }
  doc.set_root_value(kProviderKey, std::string(kProviderName));
  if (!doc.root_has(kProvidersKey)) doc.add_root_table(kProvidersKey);
  if (doc.root_kind(kProvidersKey) != toml_edit::EntryKind::kTable) {
    return fail(std::string(kCodexProvidersFormatText));
  }
  if (!doc.set_subtable(kProvidersKey, kProviderName, provider_table(api_key))) {
    return fail(std::string(kCodexProvidersFormatText));
  }
  return doc.render();
}

std::optional<policy::Policy> catalog_applies(const std::optional<policy::Policy>& policy,
                                              const toml_edit::Document& document) {
  if (!policy) return std::nullopt;
  if (!policy::validate_policy(*policy).ok()) return std::nullopt;
  if (document.root_has(kCatalogKey)) return std::nullopt;
  return policy;
}

Result<CatalogEdit> apply_model_catalog(std::string_view text, const std::filesystem::path& codex_home,
                                        const std::optional<policy::Policy>& policy) {
  auto parsed = toml_edit::Document::parse(text);
  if (!parsed) return fail(std::string(kEditedConfigSyntaxText));
  toml_edit::Document& doc = *parsed;
  auto applying = catalog_applies(policy, doc);
  if (!applying) return CatalogEdit{doc.render(), std::nullopt};
  doc.set_root_value(kCatalogKey, catalog_file_path_text(codex_home));
  if (!doc.root_has(kModelKey)) doc.set_root_value(kModelKey, applying->default_model);
  return CatalogEdit{doc.render(), std::move(applying)};
}

}  // namespace qm::config_sync
