#pragma once
// Scanning of the pieces of a TOML text: whitespace, comments, keys, values and strings.
// The text has already been accepted by a full TOML parser; these functions only find extents and
// decode keys and texts, and they fail (nullopt) instead of reading past the end on anything else.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_sync/toml/toml_document.h"

namespace qm::config_sync::detail {

inline bool is_ws(char c) { return c == ' ' || c == '\t'; }
inline bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

inline std::size_t skip_ws(std::string_view s, std::size_t p) {
  while (p < s.size() && is_ws(s[p])) ++p;
  return p;
}

// From a "#" to the end of its line, not including the line end.
std::size_t comment_end(std::string_view s, std::size_t p);

// The length of the line end at p ("\n" or "\r\n"), 0 when there is none.
inline std::size_t line_end_length(std::string_view s, std::size_t p) {
  if (p < s.size() && s[p] == '\n') return 1;
  if (p + 1 < s.size() && s[p] == '\r' && s[p + 1] == '\n') return 2;
  return 0;
}

// The end of the string token that starts at p (any of the four forms).
std::optional<std::size_t> scan_string(std::string_view s, std::size_t p);

struct ScannedValue {
  std::size_t end;
  EntryKind kind;  // kString, kInlineTable or kOtherValue
};
std::optional<ScannedValue> scan_value(std::string_view s, std::size_t p);

// A dotted key starting at p (leading whitespace allowed): its keys into `path` (bare keys as views
// into s, quoted ones decoded into `decoded`, which must keep them in place) and the place after
// the last key and the whitespace behind it.
std::optional<std::size_t> scan_key_path(std::string_view s, std::size_t p,
                                         std::vector<std::string_view>& path,
                                         std::deque<std::string>& decoded);

// An upper estimate of how deeply tables and values nest anywhere in the text: brackets and braces
// opened, plus the dots of the dotted key being read at each level. Strings and comments are skipped.
std::size_t nesting_estimate(std::string_view s);

// The text of a string token as written (quotes included).
std::optional<std::string> decode_string(std::string_view token);

}  // namespace qm::config_sync::detail
