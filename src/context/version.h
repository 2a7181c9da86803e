#pragma once
// The application's semantic version as the metadata holds it.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::context {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // empty when none
  std::string build;        // empty when none

  std::string to_string() const;
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict "MAJOR.MINOR.PATCH[-pre][+build]" without leading zeros.
Result<Version> parse_version(std::string_view text);

}  // namespace qm::context
