#pragma once
// Semantic versions (Semantic Versioning 2.0.0): parsing, the text form, and the
// orderings the updater needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // identifiers joined by "."; empty when none
  std::string build;        // identifiers joined by "."; empty when none

  // "major.minor.patch", then "-pre" and "+build" where present.
  std::string to_string() const;

  // Every part equal, build metadata included (textual identity of the identifiers).
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses a complete SemVer 2.0.0 text (no leading "v", no surrounding space).
std::optional<SemVer> parse_semver(std::string_view text);

// Drops every leading "v".
std::string_view strip_leading_v(std::string_view text);

// Precedence of Semantic Versioning 2.0.0 (build metadata ignored): <0, 0, >0.
int compare_precedence(const SemVer& a, const SemVer& b);

// The update offer order: precedence first; when that is equal, build metadata,
// where none ranks below any, numeric identifiers rank below alphanumeric ones,
// numeric ones compare by value and then by more leading zeros ranking higher,
// alphanumeric ones by their bytes, and a list that runs out first ranks lower.
int compare_for_update(const SemVer& a, const SemVer& b);

}  // namespace qm
