/*
 * Reads an update host's JSON manifest, picks the entry for the running platform and decides
 * whether to offer it. parse_update_manifest accepts either a platforms map or a url and signature
 * at the top level, and refuses the whole manifest on any malformed field. decide_update calls
 * select_platform_entry, then compares versions. It returns a CheckOutcome that carries an
 * AvailableUpdate only when the release is newer.
 */
#include "updates/manifest.h"

#include <nlohmann/json.hpp>

#include "updates/rfc3339.h"
#include "common/strict_json.h"
#include "common/url.h"

namespace qm::updates {
namespace {

using json = nlohmann::json;

// Text or null; anything else makes the manifest invalid.
bool read_optional_text(const json& doc, const char* key, std::optional<std::string>& out) {
  auto it = doc.find(key);
  // Absent and null both return success without touching out, so the optional stays empty.
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<PlatformEntry> read_entry(const json& object) {
  auto url = object.find("url");
  auto signature = object.find("signature");
  if (url == object.end() || !url->is_string() || signature == object.end() || !signature->is_string())
    return std::nullopt;
  // The URL must parse, and the text kept is the parsed Url's own rendering, not the raw string.
  auto parsed = Url::parse(url->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return PlatformEntry{parsed->text(), signature->get<std::string>()};
}

}  // namespace

std::optional<UpdateManifest> parse_update_manifest(std::string_view body) {
  // A manifest names each member once.
  auto doc = parse_strict_json(body, StrictJsonRules{kMaxJsonDepth, /*refuse_repeated_keys=*/true});
  if (!doc || !doc->is_object()) return std::nullopt;

  auto version = doc->find("version");
  auto name = doc->find("name");
  // The version comes from "version" or "name", and exactly one of them must be present. Example:
  // "v1.2.3" loses its leading "v" and parses as 1.2.3.
  if (version != doc->end() && name != doc->end()) return std::nullopt;
  auto version_field = version != doc->end() ? version : name;
  if (version_field == doc->end() || !version_field->is_string()) return std::nullopt;
  auto parsed_version = parse_semver(strip_leading_v(version_field->get_ref<const std::string&>()));
  if (!parsed_version) return std::nullopt;

  UpdateManifest manifest;
  manifest.version = std::move(*parsed_version);
  if (!read_optional_text(*doc, "notes", manifest.notes)) return std::nullopt;
  if (!read_optional_text(*doc, "pub_date", manifest.pub_date)) return std::nullopt;
  // When present, pub_date must be an RFC 3339 date-time; notes is accepted as any text.
  if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date)) return std::nullopt;

  auto platforms = doc->find("platforms");
  // A null platforms member counts as absent and sends the manifest down the top-level path.
  if (platforms != doc->end() && !platforms->is_null()) {
    if (!platforms->is_object()) return std::nullopt;
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return std::nullopt;
      auto entry = read_entry(value);
      if (!entry) return std::nullopt;  // every entry must be valid, other platforms' too
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
  } else {
    // Without a platforms map, url and signature must sit on the manifest object itself.
    auto entry = read_entry(*doc);
    if (!entry) return std::nullopt;
    manifest.top_level = std::move(*entry);
  }
  return manifest;
}

namespace detail {

std::optional<PlatformEntry> select_platform_entry(const UpdateManifest& manifest, std::string_view os,
                                                   std::string_view arch, std::string_view installer_kind) {
  // A top-level entry serves every os, arch and installer kind; those arguments are not consulted.
  if (!manifest.platforms) return manifest.top_level;
  std::string base = std::string(os) + "-" + std::string(arch);
  if (!installer_kind.empty()) {
    // Example: windows, x86_64 and msi try "windows-x86_64-msi" first, then "windows-x86_64".
    auto it = manifest.platforms->find(base + "-" + std::string(installer_kind));
    if (it != manifest.platforms->end()) return it->second;
  }
  auto it = manifest.platforms->find(base);
  if (it != manifest.platforms->end()) return it->second;
  return std::nullopt;
}

}  // namespace detail

CheckOutcome decide_update(const UpdateManifest& manifest, const SemVer& current, std::string_view os,
                           std::string_view arch, std::string_view installer_kind) {
  auto entry = detail::select_platform_entry(manifest, os, arch, installer_kind);
  if (!entry) return {CheckOutcome::Kind::kFailed, std::nullopt};
  // A result of zero or below means the manifest's version is not newer than the current one.
  if (compare_for_update(manifest.version, current) <= 0)
    return {CheckOutcome::Kind::kUpToDate, std::nullopt};
  // request_timeout is left unset on the offered update.
  AvailableUpdate update;
  update.version = manifest.version.to_string();
  update.download_url = entry->url;
  update.signature = entry->signature;
  update.notes = manifest.notes;
  update.pub_date = manifest.pub_date;
  return {CheckOutcome::Kind::kAvailable, std::move(update)};
}

}  // namespace qm::updates
