/*
 * Matches glob patterns by interpreting the stored text on each call. compile only validates that
 * every set closes and no escape ends the pattern, which match_from relies on when it reads the
 * character after "\". match_from walks pattern and text together, trying each split for "*" and
 * handing each set to match_set.
 */
#include "context/glob_pattern.h"

namespace qm::context {
namespace {

// Matches a set starting at pattern[p] == '['; returns the index after "]".
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool& matched) {
  ++p;
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool hit = false;
  bool first = true;
  // The first flag lets "]" right after "[" or "[!" be a member, as compile allows; a "-" before
  // "]" stays literal, so "[a-]" matches "a" or "-".
  while (p < pattern.size() && (pattern[p] != ']' || first)) {
    first = false;
    char lo = pattern[p];
    if (lo == '\\' && p + 1 < pattern.size()) lo = pattern[++p];
    char hi = lo;
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      hi = pattern[p + 2];
      if (hi == '\\' && p + 3 < pattern.size()) {
        hi = pattern[p + 3];
        ++p;
      }
      p += 2;
    }
    if (c >= lo && c <= hi) hit = true;
    ++p;
  }
  matched = hit != negate;
  return p + 1;
}

bool match_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pattern.size()) {
    const char pc = pattern[p];
    if (pc == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // Every split point from t to the end of text is tried with recursion; "*.js" against "a.js"
      // fails at k=0 and succeeds at k=1.
      for (std::size_t k = t; k <= text.size(); ++k)
        if (match_from(pattern, p, text, k)) return true;
      return false;
    }
    // Every token past this point needs one character, so running out of text fails; only trailing
    // stars match empty text.
    if (t == text.size()) return false;
    if (pc == '?') {
      ++p;
      ++t;
    } else if (pc == '[') {
      bool matched = false;
      p = match_set(pattern, p, text[t], matched);
      if (!matched) return false;
      ++t;
    } else {
      char literal = pc;
      if (pc == '\\') literal = pattern[++p];
      if (literal != text[t]) return false;
      ++p;
      ++t;
    }
  }
  return t == text.size();
}

}  // namespace

Result<GlobPattern, Diagnostic> GlobPattern::compile(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (i + 1 == pattern.size()) return diagnose("pattern ends with an escape");
      ++i;
    } else if (pattern[i] == '[') {
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is a member
      while (j < pattern.size() && pattern[j] != ']') {
        if (pattern[j] == '\\') ++j;
        ++j;
      }
      if (j >= pattern.size()) return diagnose("unclosed character set in pattern");
      i = j;
    }
  }
  return GlobPattern(std::string(pattern));
}

bool GlobPattern::matches(std::string_view text) const { return match_from(pattern_, 0, text, 0); }

}  // namespace qm::context
