// The update manifest and the offer made from it: an accepted manifest reads back equal from its
// own text, its addresses are already normal, and an offer is only ever made for a strictly newer
// version, with the entry the platform lookup picks.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "updates/manifest.h"
#include "common/semver.h"
#include "common/url.h"

namespace {

using nlohmann::json;
using qm::fuzz::require;
using namespace qm;
using namespace qm::updates;

// Both entry forms use the same two members: a platform entry becomes this object under its key,
// and the top-level form is merged flat into the manifest object.
json entry_json(const PlatformEntry& entry) { return json{{"url", entry.url}, {"signature", entry.signature}}; }

// Writes a parsed manifest back out as JSON for the round trip below. Notes and pub_date appear
// only when present, and the version is written as to_string gives it.
json manifest_json(const UpdateManifest& manifest) {
  json out = json::object();
  out["version"] = manifest.version.to_string();
  if (manifest.notes) out["notes"] = *manifest.notes;
  if (manifest.pub_date) out["pub_date"] = *manifest.pub_date;
  if (manifest.platforms) {
    out["platforms"] = json::object();
    for (const auto& [key, entry] : *manifest.platforms) out["platforms"][key] = entry_json(entry);
  } else {
    // Dereferences top_level without a check. This branch runs only when platforms is absent, and
    // the caller has already required that exactly one of the two is present.
    out.update(entry_json(*manifest.top_level));
  }
  return out;
}

bool same_entry(const std::optional<PlatformEntry>& a, const std::optional<PlatformEntry>& b) {
  if (!a || !b) return !a && !b;
  return a->url == b->url && a->signature == b->signature;
}

bool same_manifest(const UpdateManifest& a, const UpdateManifest& b) {
  if (!(a.version == b.version) || a.notes != b.notes || a.pub_date != b.pub_date) return false;
  if (!same_entry(a.top_level, b.top_level) || a.platforms.has_value() != b.platforms.has_value()) return false;
  if (!a.platforms) return true;
  // Equal sizes, plus every key of a found in b with an equal entry, means both hold the same
  // keys.
  if (a.platforms->size() != b.platforms->size()) return false;
  for (const auto& [key, entry] : *a.platforms) {
    const auto it = b.platforms->find(key);
    if (it == b.platforms->end() || !same_entry(entry, it->second)) return false;
  }
  return true;
}

void require_normal_url(const PlatformEntry& entry) {
  // A normal address is a fixed point: parsing it again must give back exactly the same text.
  const auto again = Url::parse(entry.url);
  require(again.has_value() && again->text() == entry.url, "entry address is not in its normal form");
}

// Folds a comparison result to -1, 0 or 1 so that only the direction is compared; for example,
// sign(-7) is 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

void check_offer(const UpdateManifest& manifest, const SemVer& current) {
  struct Platform {
    std::string_view os, arch, kind;
  };
  static constexpr Platform kPlatforms[] = {
      {"windows", "x86_64", "nsis"}, {"windows", "x86_64", "msi"}, {"windows", "x86_64", ""},
      {"linux", "x86_64", ""},       {"darwin", "aarch64", ""},
  };
  const int order = compare_for_update(manifest.version, current);
  // Swapping the arguments must flip the direction: if the manifest compares above current,
  // current must compare below it.
  require(sign(order) == -sign(compare_for_update(current, manifest.version)), "update order is not antisymmetric");
  for (const Platform& p : kPlatforms) {
    const auto entry = qm::updates::detail::select_platform_entry(manifest, p.os, p.arch, p.kind);
    const CheckOutcome outcome = decide_update(manifest, current, p.os, p.arch, p.kind);
    // The entry lookup is tested first, so a platform without an entry must fail even when the
    // version is not newer.
    if (!entry) {
      require(outcome.kind == CheckOutcome::Kind::kFailed && !outcome.update,
              "offer without a platform entry");
      continue;
    }
    if (order <= 0) {
      require(outcome.kind == CheckOutcome::Kind::kUpToDate && !outcome.update,
              "offered a version not newer");
      continue;
    }
    require(outcome.kind == CheckOutcome::Kind::kAvailable && outcome.update, "newer version not offered");
    const AvailableUpdate& update = *outcome.update;
    require(update.download_url == entry->url && update.signature == entry->signature,
            "offer carries another entry than the lookup");
    const auto offered = parse_semver(update.version);
    require(offered && *offered == manifest.version, "offered version text does not read back");
    require(update.notes == manifest.notes && update.pub_date == manifest.pub_date, "offer lost its notes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_update_manifest(body);
  if (!manifest) return 0;
  require(body.find('\0') == std::string_view::npos, "accepted a text with a NUL byte");
  require(manifest->platforms.has_value() != manifest->top_level.has_value(), "both or neither entry kinds");
  if (manifest->top_level) require_normal_url(*manifest->top_level);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) require_normal_url(entry);
  }

  // Round trip: the manifest written out and parsed again must compare equal member by member.
  const auto again = parse_update_manifest(manifest_json(*manifest).dump());
  require(again.has_value(), "refused its own manifest written out");
  require(same_manifest(*again, *manifest), "manifest changed on the way through its text");

  // The fixed current versions cover a prerelease, build metadata and a major of
  // 18446744073709551615, the largest 64-bit unsigned value. Each must parse, since the result is
  // dereferenced.
  for (std::string_view current : {"0.5.6", "0.0.0", "1.0.0-rc.1", "1.0.0+build.7", "18446744073709551615.0.0"}) {
    check_offer(*manifest, *parse_semver(current));
  }
  // Against its own version the order is 0, so every platform with an entry must be up to date.
  check_offer(*manifest, manifest->version);
  return 0;
}
