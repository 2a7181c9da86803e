/*
 * Parses SemVer text by cutting the build metadata at the first '+', then the pre-release at the
 * first '-' of what remains, then requiring exactly three core numbers. Comparisons go field by
 * field: core numbers by value, then pre-release, where none ranks higher. For compare_for_update,
 * build metadata decides last, where none ranks lower and leading zeros break ties of equal value.
 * All helpers split on dots with split_dots and test numbers with all_digits, so an empty
 * identifier is never numeric and is always refused.
 */
#include "common/semver.h"

#include <algorithm>
#include <vector>

namespace qm {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// Keeps empty parts: "a..b" gives "a", "", "b", a trailing dot gives a trailing empty part, and ""
// gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

std::optional<std::uint64_t> parse_core_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  // "0" is allowed but "01" is refused.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before overflowing: value * 10 + digit stays within 64 bits only while value <= (max
    // - digit) / 10, so "18446744073709551616" gives none.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool valid_identifiers(std::string_view s, bool forbid_leading_zero) {
  if (s.empty()) return false;
  for (std::string_view id : split_dots(s)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    // Only purely numeric identifiers are held to this, so "0a" passes; build metadata passes
    // false, so "01" is allowed there.
    if (forbid_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Compares two digit strings by value, whatever their length.
int compare_numeric_value(std::string_view a, std::string_view b) {
  // An all-zero text strips to empty, so "0" and "000" compare equal.
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros the longer digit string is the larger: "100" > "99".
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  int c = sa.compare(sb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_bytes(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// How two numeric identifiers of equal value but different spelling ("1" and "01") compare.
enum class LeadingZeros { kIgnored, kRankHigher };

// Dot-separated identifiers, left to right: numbers by value and below words, words by bytes;
// when one list is a prefix of the other, the longer list ranks higher.
int compare_identifiers(std::string_view a, std::string_view b, LeadingZeros leading_zeros) {
  // "alpha.1" < "alpha.beta", because a number ranks below a word; "alpha" < "alpha.1", because
  // the prefix ranks lower.
  auto ia = split_dots(a), ib = split_dots(b);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    bool na = all_digits(ia[i]), nb = all_digits(ib[i]);
    int c = 0;
    if (na && nb) {
      c = compare_numeric_value(ia[i], ib[i]);
      // Equal values: the one with more leading zeros (the longer text) ranks higher.
      if (c == 0 && leading_zeros == LeadingZeros::kRankHigher && ia[i].size() != ib[i].size())
        c = ia[i].size() < ib[i].size() ? -1 : 1;
    } else if (na != nb) {
      c = na ? -1 : 1;
    } else {
      c = compare_bytes(ia[i], ib[i]);
    }
    if (c != 0) return c;
  }
  if (ia.size() == ib.size()) return 0;
  return ia.size() < ib.size() ? -1 : 1;
}

int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;  // a release ranks above its pre-releases
  }
  return compare_identifiers(a, b, LeadingZeros::kIgnored);
}

int compare_build(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? -1 : 1;  // no build metadata ranks below any
  }
  // With build metadata "1" and "01", equal in value, "01" ranks higher.
  return compare_identifiers(a, b, LeadingZeros::kRankHigher);
}

int compare_number(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build;
  // The build is cut first, so a '-' after the '+' stays in the build; a second '+' is no
  // identifier character and is refused.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(build, false)) return std::nullopt;
  }
  std::string_view pre;
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (!valid_identifiers(pre, true)) return std::nullopt;
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_core_number(core[0]);
  auto minor = parse_core_number(core[1]);
  auto patch = parse_core_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch, std::string(pre), std::string(build)};
}

std::string_view strip_leading_v(std::string_view text) {
  // "vv1.0" gives "1.0"; text of only 'v's gives an empty view.
  std::size_t i = text.find_first_not_of('v');
  return i == std::string_view::npos ? std::string_view{} : text.substr(i);
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  if (int c = compare_number(a.major, b.major); c != 0) return c;
  if (int c = compare_number(a.minor, b.minor); c != 0) return c;
  if (int c = compare_number(a.patch, b.patch); c != 0) return c;
  return compare_pre_release(a.pre_release, b.pre_release);
}

int compare_for_update(const SemVer& a, const SemVer& b) {
  if (int c = compare_precedence(a, b); c != 0) return c;
  // Build metadata is consulted only when precedence is equal, so "1.0.0+b" vs "1.1.0" is decided
  // by minor alone.
  return compare_build(a.build, b.build);
}

}  // namespace qm
