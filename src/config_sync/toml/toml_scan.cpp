/*
 * Finds where each piece of a TOML text ends and decodes string tokens, working with byte
 * positions in a string_view. scan_value sends quoted values to scan_string, walks arrays and
 * inline tables by bracket depth, skipping strings and comments, and otherwise reads a run of
 * bytes up to a scalar end. scan_key_path and nesting_estimate use scan_string and comment_end in
 * the same way. Each loop tests bytes against a compile-time stop table, so ordinary bytes are
 * skipped in one lookup. Any malformed piece gives nullopt and no read goes past the end.
 */
#include "config_sync/toml/toml_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/unicode.h"

namespace qm::config_sync::detail {
namespace {

// A set of bytes, looked up in one step: the scanning loops skip every byte outside their set.
class ByteSet {
 public:
  constexpr explicit ByteSet(std::string_view bytes) {
    // The cast to unsigned char makes bytes above 0x7F index 128 to 255 instead of a negative
    // slot.
    for (const char c : bytes) has_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator[](char c) const { return has_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> has_{};
};

// Each stop set holds only the bytes a scan must decide on: line ends, which single-line strings
// may not hold, the backslash that starts an escape, and the closing quote. Multi-line forms leave
// out line ends because those are content there.
constexpr ByteSet kBasicStringStops("\n\r\\\"");
constexpr ByteSet kLiteralStringStops("\n\r'");
constexpr ByteSet kMultilineBasicStops("\\\"");
constexpr ByteSet kMultilineLiteralStops("'");
// A bare value such as a number or boolean ends at whitespace, a line end, a comment, or a
// separator or closer of an array or inline table.
constexpr ByteSet kScalarEnds(" \t\r\n#,]}");
constexpr ByteSet kBracketStops("\"'#[]{}");
// Bytes that neither open nor close anything nor end a dotted key: key characters and spacing.
constexpr ByteSet kKeyRun("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_- \t");

bool starts_with_at(std::string_view s, std::size_t p, std::string_view what) {
  // The p <= size test keeps substr from throwing, and the second substr clips to the bytes left,
  // so a short tail simply compares unequal: s = "ab", p = 1 and what = three quotes compare "b"
  // with three quotes.
  return p <= s.size() && s.substr(p).substr(0, what.size()) == what;
}

// After the opening quote(s): find the closing run of three and take up to two more quotes, which
// belong to the content.
std::optional<std::size_t> scan_multiline(std::string_view s, std::size_t p, char quote, bool escapes) {
  const std::string_view closing = quote == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
  const ByteSet& stops = escapes ? kMultilineBasicStops : kMultilineLiteralStops;
  std::size_t i = p;
  while (i < s.size()) {
    const char c = s[i];
    if (!stops[c]) {
      ++i;
      continue;
    }
    if (escapes && c == '\\') {
      // The escaped byte is stepped over, so \" never counts toward a closing run. i may pass the
      // end, and the loop then ends with nullopt.
      i += 2;
      continue;
    }
    if (c == quote && starts_with_at(s, i, closing)) {
      std::size_t end = i + 3;
      // Example: content ending in five quotes. The run is found at its first quote, end moves
      // three past it and then takes the two extra, so the token ends after all five.
      for (int extra = 0; extra < 2 && end < s.size() && s[end] == quote; ++extra) ++end;
      return end;
    }
    ++i;
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks only the shape: four digits, dash, two digits, dash, two digits. Month and day ranges are
// not checked.
bool is_date(std::string_view t) {
  return t.size() == 10 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
         t[4] == '-' && is_digit(t[5]) && is_digit(t[6]) && t[7] == '-' && is_digit(t[8]) && is_digit(t[9]);
}

std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    // The shift comes before each digit, so "00E9" gives 0xE9. Callers pass 4 or 8 digits, and 8
    // hex digits fit in 32 bits.
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return v;
}

std::optional<std::string> decode_basic(std::string_view body, bool multiline) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    // A backslash as the last byte has no escape letter after it.
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    switch (e) {
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case '"':
        out += '"';
        i += 2;
        continue;
      case '\\':
        out += '\\';
        i += 2;
        continue;
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        if (i + 2 + n > body.size()) return std::nullopt;
        const auto cp = hex_value(body.substr(i + 2, n));
        if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
        unicode::append_utf8(out, static_cast<char32_t>(*cp));
        i += 2 + n;
        continue;
      }
      default:
        break;
    }
    // Any other escape letter is invalid in a single-line string. In a multi-line one it can only
    // be the line-ending backslash.
    if (!multiline) return std::nullopt;
    // A line-ending backslash: whitespace up to the line end, then every whitespace and line end after it.
    std::size_t j = i + 1;
    while (j < body.size() && is_ws(body[j])) ++j;
    if (line_end_length(body, j) == 0) return std::nullopt;
    while (j < body.size() && (is_ws(body[j]) || body[j] == '\n' || body[j] == '\r')) ++j;
    // Example: a, then backslash and a line feed, then "   b" decodes to "ab".
    i = j;
  }
  return out;
}

// A line end directly after the opening quotes is not part of the text. line_end_length returns 0
// when there is none, which leaves the body unchanged.
std::string_view drop_first_newline(std::string_view body) { return body.substr(line_end_length(body, 0)); }

}  // namespace

std::size_t comment_end(std::string_view s, std::size_t p) {
  if (p >= s.size()) return p;
  // The first line feed; a carriage return right before it starts the line end.
  const void* found = std::memchr(s.data() + p, '\n', s.size() - p);
  if (found == nullptr) return s.size();
  const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - s.data());
  // The lf > p test keeps the check from looking at a byte before p. For "# x\r\n" the result is
  // the index of the \r.
  return lf > p && s[lf - 1] == '\r' ? lf - 1 : lf;
}

std::optional<std::size_t> scan_string(std::string_view s, std::size_t p) {
  if (p >= s.size()) return std::nullopt;
  const char quote = s[p];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const bool escapes = quote == '"';
  // Three equal quotes open a multi-line form. With `""` at the end of s, p + 2 equals the size,
  // so the scan falls through and returns p + 2, an empty basic string.
  if (p + 2 < s.size() && s[p + 1] == quote && s[p + 2] == quote)
    return scan_multiline(s, p + 3, quote, escapes);
  const ByteSet& stops = escapes ? kBasicStringStops : kLiteralStringStops;
  std::size_t i = p + 1;
  while (i < s.size()) {
    const char c = s[i];
    if (!stops[c]) {
      ++i;
      continue;
    }
    // A single-line string may not hold a raw line end.
    if (c == '\n' || c == '\r') return std::nullopt;
    if (escapes && c == '\\') {
      i += 2;
      continue;
    }
    if (c == quote) return i + 1;
    ++i;
  }
  return std::nullopt;
}

std::optional<ScannedValue> scan_value(std::string_view s, std::size_t p) {
  if (p >= s.size()) return std::nullopt;
  const char c = s[p];
  if (c == '"' || c == '\'') {
    const auto end = scan_string(s, p);
    if (!end) return std::nullopt;
    return ScannedValue{*end, EntryKind::kString};
  }
  if (c == '[' || c == '{') {
    // Arrays may span lines and hold comments; only strings and comments can hide brackets.
    std::size_t depth = 0;
    std::size_t i = p;
    while (i < s.size()) {
      const char d = s[i];
      if (!kBracketStops[d]) {
        ++i;
        continue;
      }
      if (d == '"' || d == '\'') {
        const auto end = scan_string(s, i);
        if (!end) return std::nullopt;
        i = *end;
        continue;
      }
      if (d == '#') {
        // comment_end stops at the line end, so the scan resumes there.
        i = comment_end(s, i);
        continue;
      }
      if (d == '[' || d == '{') {
        ++depth;
      } else if (d == ']' || d == '}') {
        if (--depth == 0)
          return ScannedValue{i + 1, c == '{' ? EntryKind::kInlineTable : EntryKind::kOtherValue};
      }
      ++i;
    }
    return std::nullopt;
  }
  std::size_t i = p;
  while (i < s.size() && !kScalarEnds[s[i]]) ++i;
  // An empty run means no value is written, as in "key = #".
  if (i == p) return std::nullopt;
  // A date and a time may be separated by one space.
  if (is_date(s.substr(p, i - p)) && i + 3 < s.size() && s[i] == ' ' && is_digit(s[i + 1]) &&
      is_digit(s[i + 2]) && s[i + 3] == ':') {
    ++i;
    while (i < s.size() && !kScalarEnds[s[i]]) ++i;
  }
  return ScannedValue{i, EntryKind::kOtherValue};
}

std::optional<std::size_t> scan_key_path(std::string_view s, std::size_t p,
                                         std::vector<std::string_view>& path,
                                         std::deque<std::string>& decoded) {
  path.clear();
  std::size_t i = p;
  while (true) {
    i = skip_ws(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '"' || s[i] == '\'') {
      const auto end = scan_string(s, i);
      if (!end) return std::nullopt;
      auto text = decode_string(s.substr(i, *end - i));
      if (!text) return std::nullopt;
      // A deque keeps its elements in place when it grows at the end, so the views in path stay
      // valid.
      path.push_back(decoded.emplace_back(std::move(*text)));
      i = *end;
    } else {
      const std::size_t start = i;
      while (i < s.size() && is_bare_key_char(s[i])) ++i;
      // An empty key part, as in "a..b" or a line starting with "=", fails.
      if (i == start) return std::nullopt;
      path.push_back(s.substr(start, i - start));
    }
    i = skip_ws(s, i);
    if (i < s.size() && s[i] == '.') {
      ++i;
      continue;
    }
    // Example: ` a . "b c" = 1` gives the path a, b c and returns the position of "=".
    return i;
  }
}

std::size_t nesting_estimate(std::string_view s) {
  std::vector<std::size_t> levels;  // depth reached when each open bracket was read
  std::size_t base = 0;             // depth of the innermost open bracket
  std::size_t dots = 0;             // dots of the key being read
  std::size_t deepest = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    // Key characters and spacing leave dots untouched, so every dot in "a . b . c" is counted.
    if (kKeyRun[c]) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const auto end = scan_string(s, i);
      // An unterminated quote advances one byte instead of failing, so the estimate still covers
      // the whole text.
      i = end ? *end : i + 1;
      continue;
    }
    if (c == '#') {
      i = comment_end(s, i);
      continue;
    }
    if (c == '.') {
      // Example: "[a.b.c]" opens a level at "[" (base 1), and the two dots reach 2 and then 3.
      deepest = std::max(deepest, base + ++dots);
    } else if (c == '[' || c == '{') {
      levels.push_back(base);
      base += dots + 1;
      dots = 0;
      deepest = std::max(deepest, base);
    } else if (c == ']' || c == '}') {
      // A closer with no opener leaves base unchanged instead of popping an empty stack.
      if (!levels.empty()) {
        base = levels.back();
        levels.pop_back();
      }
      dots = 0;
    } else if (!is_bare_key_char(c) && !is_ws(c)) {
      // Any other byte, such as "=", "," or a line end, ends the dotted key, so the dots of one
      // key do not add to the next.
      dots = 0;
    }
    ++i;
  }
  return deepest;
}

std::optional<std::string> decode_string(std::string_view token) {
  // The size of at least 6 makes sure both triple quotes fit. Six quotes give an empty multi-line
  // string.
  if (token.size() >= 6 && (token.substr(0, 3) == "\"\"\"" || token.substr(0, 3) == "'''")) {
    const std::string_view body = drop_first_newline(token.substr(3, token.size() - 6));
    // Literal forms have no escapes and are copied as written.
    if (token[0] == '\'') return std::string(body);
    return decode_basic(body, true);
  }
  if (token.size() < 2 || token.front() != token.back()) return std::nullopt;
  const std::string_view body = token.substr(1, token.size() - 2);
  if (token[0] == '\'') return std::string(body);
  if (token[0] == '"') return decode_basic(body, false);
  // A token whose matching ends are not quotes, such as "xx", is not a string.
  return std::nullopt;
}

}  // namespace qm::config_sync::detail
