/*
 * Splits path text into a prefix, a root flag and name components, then writes it back, trims it
 * or compares it, under either Windows or POSIX rules. Every public function parses first. The
 * Windows parse recognises a prefix, the POSIX one has none, and both hand the remainder to
 * split_components. to_text rebuilds text from the parts, so normalized, parent and same_path all
 * agree on what a path is.
 */
#include "platform/files/path_rules.h"

#include <cctype>

namespace qm::platform::files {
namespace {

bool is_windows_separator(char c) { return c == '/' || c == '\\'; }
bool is_posix_separator(char c) { return c == '/'; }

// Reads one name up to the next separator, starting at `pos`; `pos` ends on that separator.
template <typename IsSep>
std::string take_name(std::string_view s, std::size_t& pos, IsSep is_sep) {
  // A name that starts on a separator or at the end of the text comes back empty with `pos`
  // unmoved; the UNC branches rely on this to leave an empty share key.
  const std::size_t start = pos;
  while (pos < s.size() && !is_sep(s[pos])) ++pos;
  return std::string(s.substr(start, pos - start));
}

template <typename IsSep>
void split_components(std::string_view s, std::size_t pos, PathParts& parts, IsSep is_sep) {
  // A "." counts only when it opens a path that has no root.
  bool first = !parts.has_root;
  while (pos < s.size()) {
    if (is_sep(s[pos])) {
      ++pos;
      continue;
    }
    std::string name = take_name(s, pos, is_sep);
    // Example: "./a/./b" keeps [".", "a", "b"], while "/./a" and "a/." both give ["a"].
    if (name == "." && !(first && parts.components.empty())) {
      first = false;
      continue;
    }
    first = false;
    parts.components.push_back(std::move(name));
  }
}

// UNC, verbatim and device prefixes always carry a root; a drive letter has one only when a
// separator follows it.
bool has_implicit_root(PrefixKind kind) { return kind != PrefixKind::kNone && kind != PrefixKind::kDisk; }

bool same_parts(const PathParts& a, const PathParts& b) {
  return a.prefix_kind == b.prefix_kind && a.prefix_keys == b.prefix_keys && a.has_root == b.has_root &&
         a.components == b.components;
}

// `parts` is a copy, so popping leaves the caller's parse untouched: "/a/b" gives "/a", "/a" gives
// "/", and a lone relative "a" gives an empty text rather than none.
std::optional<std::string> parent_of(PathParts parts, char separator) {
  if (parts.components.empty()) return std::nullopt;
  parts.components.pop_back();
  return parts.to_text(separator);
}

}  // namespace

std::string PathParts::to_text(char separator) const {
  std::string text = prefix_text;
  // A bare implicit-root prefix gets no trailing separator, so "\\srv\share" stays as written
  // while "C:\" keeps its backslash.
  if (has_root && !(has_implicit_root(prefix_kind) && components.empty())) text += separator;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) text += separator;
    text += components[i];
  }
  return text;
}

namespace windows_path {

PathParts parse(std::string_view s) {
  PathParts parts;
  std::size_t pos = 0;
  auto sep = is_windows_separator;
  auto drive_at = [&](std::size_t i) {
    return s.size() >= i + 2 && std::isalpha(static_cast<unsigned char>(s[i])) && s[i + 1] == ':';
  };
  if (s.substr(0, 4) == "\\\\?\\") {
    pos = 4;
    if (s.substr(4, 4) == "UNC\\" || s.substr(4, 4) == "UNC/") {
      pos = 8;
      parts.prefix_kind = PrefixKind::kVerbatimUnc;
      parts.prefix_keys.push_back(take_name(s, pos, sep));
      // Skips the one separator between server and share; "\\?\UNC\srv" alone leaves the share key
      // empty.
      if (pos < s.size()) ++pos;
      parts.prefix_keys.push_back(take_name(s, pos, sep));
    } else if (drive_at(4) && (s.size() == 6 || sep(s[6]))) {
      pos = 6;
      parts.prefix_kind = PrefixKind::kVerbatimDisk;
      parts.prefix_keys.emplace_back(1, static_cast<char>(std::toupper(static_cast<unsigned char>(s[4]))));
    } else {
      parts.prefix_kind = PrefixKind::kVerbatim;
      parts.prefix_keys.push_back(take_name(s, pos, sep));
    }
  } else if (s.substr(0, 4) == "\\\\.\\") {
    pos = 4;
    parts.prefix_kind = PrefixKind::kDevice;
    parts.prefix_keys.push_back(take_name(s, pos, sep));
  } else if (s.size() > 2 && s[0] == '\\' && s[1] == '\\' && !sep(s[2])) {
    pos = 2;
    parts.prefix_kind = PrefixKind::kUnc;
    parts.prefix_keys.push_back(take_name(s, pos, sep));
    if (pos < s.size()) ++pos;
    parts.prefix_keys.push_back(take_name(s, pos, sep));
  } else if (drive_at(0)) {
    pos = 2;
    parts.prefix_kind = PrefixKind::kDisk;
    parts.prefix_keys.emplace_back(1, static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))));
  }
  parts.prefix_text = std::string(s.substr(0, pos));
  if (has_implicit_root(parts.prefix_kind)) {
    parts.has_root = true;
  } else {
    // "C:a" is drive-relative: it has no root, so is_absolute reports false for it.
    parts.has_root = pos < s.size() && sep(s[pos]);
  }
  split_components(s, pos, parts, sep);
  return parts;
}

bool is_absolute(std::string_view path) {
  const PathParts parts = parse(path);
  switch (parts.prefix_kind) {
    case PrefixKind::kDisk:
      return parts.has_root;
    case PrefixKind::kUnc:
      // "\\srv" with nothing after it leaves the share key empty and so is not absolute.
      return !parts.prefix_keys[0].empty() && !parts.prefix_keys[1].empty();
    case PrefixKind::kVerbatim:
    case PrefixKind::kVerbatimDisk:
    case PrefixKind::kVerbatimUnc:
    case PrefixKind::kDevice:
      return true;
    case PrefixKind::kNone:
      return false;
  }
  return false;
}

// "C:/a//b/" becomes "C:\a\b": component separators turn into backslashes, while the prefix text
// keeps its own slashes.
std::string normalized(std::string_view path) { return parse(path).to_text('\\'); }

std::optional<std::string> parent(std::string_view path) { return parent_of(parse(path), '\\'); }

// Server and share names compare case-sensitively; only drive letters were upper-cased by parse.
bool same_path(std::string_view a, std::string_view b) { return same_parts(parse(a), parse(b)); }

}  // namespace windows_path

namespace posix_path {

PathParts parse(std::string_view s) {
  PathParts parts;
  parts.has_root = !s.empty() && s[0] == '/';
  split_components(s, 0, parts, is_posix_separator);
  return parts;
}

// Gives the same answer as has_root from parse without building the components.
bool is_absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string normalized(std::string_view path) { return parse(path).to_text('/'); }

std::optional<std::string> parent(std::string_view path) { return parent_of(parse(path), '/'); }

// "a//b/" and "a/./b" both match "a/b", but "./a" does not match "a" because a leading "." is
// kept.
bool same_path(std::string_view a, std::string_view b) { return same_parts(parse(a), parse(b)); }

}  // namespace posix_path

}  // namespace qm::platform::files
