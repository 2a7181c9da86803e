#pragma once
// A parsed absolute URL of the few forms the context holds (the update endpoint
// template, the development server address). Built-in values only; no user input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::context {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string host;    // as written (a name or an IPv4 address)
  std::optional<std::uint16_t> port;
  std::string path;   // begins with "/"; "/" when the text has none
  std::string query;  // without "?"; empty when none

  std::string to_string() const;
  friend bool operator==(const Url&, const Url&) = default;
};

// "scheme://host[:port][/path][?query]"; anything else (user info, fragments,
// empty host, bad port) is refused with a diagnostic.
Result<Url, Diagnostic> parse_url(std::string_view text);

}  // namespace qm::context
