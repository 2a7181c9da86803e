/*
 * Parses and prints strict semantic version strings. parse_version cuts off the build metadata at
 * the first '+', then the pre-release at the first '-' of what is left, and checks each with
 * valid_identifiers. It then reads the three dotted numbers with parse_number. to_string joins the
 * parts back together and leaves out an empty pre-release or build.
 */
#include "context/version.h"

#include <cctype>
#include <limits>

namespace qm::context {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  // "0" is accepted but "01" is not; out is written only on success.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying whenever value * 10 + digit would pass the maximum: with value
    // 1844674407370955161, a last digit 5 still fits and gives exactly the maximum, while 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (!(std::isalnum(u) || c == '-')) return false;
      if (!std::isdigit(u)) all_digits = false;
    }
    // Only pre-release parts refuse leading zeros in all-digit identifiers, so "rc.01" fails as a
    // pre-release while "001" passes as build metadata.
    if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

Result<Version> parse_version(std::string_view text) {
  Version v;
  // The '+' is cut first so that a '-' inside build metadata, as in "1.0.0+a-b", is not taken for
  // the start of a pre-release.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return fail("invalid build metadata");
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return fail("invalid pre-release");
    text = text.substr(0, dash);
  }
  const auto dot1 = text.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return fail("expected MAJOR.MINOR.PATCH");
  if (!parse_number(text.substr(0, dot1), v.major) ||
      !parse_number(text.substr(dot1 + 1, dot2 - dot1 - 1), v.minor) ||
      !parse_number(text.substr(dot2 + 1), v.patch)) {
    return fail("invalid version number");
  }
  return v;
}

}  // namespace qm::context
