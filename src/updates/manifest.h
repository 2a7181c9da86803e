#pragma once
// The release manifest of the update host, the entry chosen for this platform and the
// rule by which a newer release is offered.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/semver.h"

namespace qm::updates {

// The offered release, as a check describes it.
struct AvailableUpdate {
  std::string version;       // without leading "v", in its semantic-version text form
  std::string download_url;  // the package address, normalised
  std::string signature;     // Base64 of a minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Overall limit on the download request; the cached update carries none, each
  // installation run sets its own on its copy.
  std::optional<std::chrono::milliseconds> request_timeout;

  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

struct PlatformEntry {
  std::string url;  // absolute, normalised
  std::string signature;
};

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Entries by platform key; absent when the manifest carries a top-level entry instead.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> top_level;
};

// Reads a manifest body; nothing when it is not JSON or not a valid manifest.
std::optional<UpdateManifest> parse_update_manifest(std::string_view body);

namespace detail {

// The entry for "<os>-<arch>-<kind>", else "<os>-<arch>"; only the shorter key when
// `installer_kind` is empty. Keys match exactly.
std::optional<PlatformEntry> select_platform_entry(const UpdateManifest& manifest, std::string_view os,
                                                   std::string_view arch, std::string_view installer_kind);

}  // namespace detail

struct CheckOutcome {
  enum class Kind { kFailed, kUpToDate, kAvailable };
  Kind kind = Kind::kFailed;
  std::optional<AvailableUpdate> update;  // set for kAvailable
};

// The platform entry is looked up first (no fitting entry fails even when nothing is
// newer); a strictly newer version is offered, never an equal or older one.
CheckOutcome decide_update(const UpdateManifest& manifest, const SemVer& current, std::string_view os,
                           std::string_view arch, std::string_view installer_kind);

}  // namespace qm::updates
