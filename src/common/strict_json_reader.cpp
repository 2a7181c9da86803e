#include "common/strict_json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/ascii.h"
#include "common/unicode.h"

namespace qm {
namespace {

using Token = StrictJsonLexer::Token;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of eight bytes is a quote, a backslash, a control character or no ASCII: the
// bytes that end a string's plain run.
bool has_string_special(std::uint64_t bytes) {
  const std::uint64_t quotes = bytes ^ (kOnes * '"');
  const std::uint64_t backslashes = bytes ^ (kOnes * '\\');
  const std::uint64_t control = (bytes - kOnes * 0x20) & ~bytes;
  const std::uint64_t quote = (quotes - kOnes) & ~quotes;
  const std::uint64_t backslash = (backslashes - kOnes) & ~backslashes;
  return ((control | quote | backslash | bytes) & kHighBits) != 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips the plain run of a string: bytes that need no look of their own. Stops at the first
// quote, backslash, control character or byte past ASCII, or at the end.
const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, p, sizeof bytes);
    if (has_string_special(bytes)) break;
    p += 8;
  }
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++p;
  }
  return p;
}

// Skips bytes up to the next quote, backslash or control character; false if the bytes past
// ASCII among them are no valid UTF-8. The library reads a string as UTF-8 byte by byte, and no
// multi-byte sequence holds an ASCII byte, so checking each run between escapes is the same.
bool skip_text(const char*& p, const char* end) {
  const char* start = p;
  bool past_ascii = false;
  for (;;) {
    p = skip_plain(p, end);
    if (p == end || static_cast<unsigned char>(*p) < 0x80) break;
    past_ascii = true;
    while (p != end && static_cast<unsigned char>(*p) >= 0x80) ++p;
  }
  return !past_ascii || unicode::is_valid_utf8(std::string_view(start, static_cast<std::size_t>(p - start)));
}

// The four hex digits of a \u escape at `p`; none if they are not there.
int read_hex4(const char*& p, const char* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_digit_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  p += 4;
  return value;
}

// The low surrogate (DC00 to DFFF) of the escape at `p`, taken; none, and nothing taken, when
// something else is there.
int take_low_surrogate(const char*& p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  const char* digits = p + 2;
  const int value = read_hex4(digits, end);
  if (value < 0xDC00 || value > 0xDFFF) return -1;
  p = digits;
  return value;
}

// For a number outside the range of a double: whether it is too small for one (rather than
// too large), that is whether its first significant digit stands below the units place. `digits`
// is the integer part, then an optional fraction and exponent as the grammar has checked them.
bool is_below_double_range(const char* digits, const char* end) {
  const char* p = digits;
  std::int64_t place = -1;  // of the first significant digit, when none is in the integer part
  if (*p != '0') {
    while (p != end && is_digit(*p)) ++p, ++place;
  } else {
    ++p;
    if (p != end && *p == '.') {
      for (++p; p != end && *p == '0'; ++p) --place;
    }
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  if (p == end) return place < 0;
  ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::int64_t exponent = 0;
  constexpr std::int64_t kCap = std::int64_t{1} << 40;  // beyond any text this reads
  for (; p != end; ++p) exponent = std::min(exponent * 10 + (*p - '0'), kCap);
  return place + (negative ? -exponent : exponent) < 0;
}

}  // namespace

StrictJsonLexer::StrictJsonLexer(std::string_view text, UnpairedSurrogate unpaired)
    : cursor_(text.data()), end_(text.data() + text.size()), unpaired_(unpaired) {}

Token StrictJsonLexer::scan_string() {
  const char* start = cursor_;
  const char* p = cursor_;
  if (!skip_text(p, end_)) return Token::kError;
  if (p != end_ && *p == '"') {
    text_ = std::string_view(start, static_cast<std::size_t>(p - start));
    cursor_ = p + 1;
    return Token::kString;
  }
  // With escapes the text is decoded into a buffer of its own.
  decoded_.assign(start, p);
  for (;;) {
    if (p == end_) return Token::kError;
    if (*p == '"') break;
    if (*p != '\\') return Token::kError;  // a control character
    ++p;
    if (!append_escape(p)) return Token::kError;
    const char* run = p;
    if (!skip_text(p, end_)) return Token::kError;
    decoded_.append(run, p);
  }
  text_ = decoded_;
  cursor_ = p + 1;
  return Token::kString;
}

// The escape after a backslash, at `p`, appended decoded.
bool StrictJsonLexer::append_escape(const char*& p) {
  if (p == end_) return false;
  const char c = *p++;
  switch (c) {
    case '"':
    case '\\':
    case '/':
      decoded_ += c;
      return true;
    case 'b':
      decoded_ += '\b';
      return true;
    case 'f':
      decoded_ += '\f';
      return true;
    case 'n':
      decoded_ += '\n';
      return true;
    case 'r':
      decoded_ += '\r';
      return true;
    case 't':
      decoded_ += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const int first = read_hex4(p, end_);
  if (first < 0) return false;
  char32_t code_point = static_cast<char32_t>(first);
  if (first >= 0xD800 && first <= 0xDFFF) {
    // A high surrogate must be followed by the escape of a low one.
    const int second = first <= 0xDBFF ? take_low_surrogate(p, end_) : -1;
    if (second >= 0) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
    } else if (unpaired_ == UnpairedSurrogate::kRefuse) {
      return false;
    }  // else appended as U+FFFD
  }
  unicode::append_utf8(decoded_, code_point);
  return true;
}

Token StrictJsonLexer::scan_number() {
  const char* start = cursor_;
  const char* p = cursor_;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* digits = p;
  if (p == end_ || !is_digit(*p)) return Token::kError;
  if (*p++ != '0') {
    while (p != end_ && is_digit(*p)) ++p;
  }
  const char* digits_end = p;
  bool is_float = false;
  if (p != end_ && *p == '.') {
    ++p;
    if (p == end_ || !is_digit(*p)) return Token::kError;
    while (p != end_ && is_digit(*p)) ++p;
    is_float = true;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return Token::kError;
    while (p != end_ && is_digit(*p)) ++p;
    is_float = true;
  }
  cursor_ = p;

  if (!is_float) {
    // An integer within 64 bits stays one; the library falls back to a float past them.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t magnitude = 0;
    bool fits = true;
    for (const char* d = digits; d != digits_end && fits; ++d) {
      const auto digit = static_cast<std::uint64_t>(*d - '0');
      fits = magnitude <= (kMax - digit) / 10;
      magnitude = magnitude * 10 + digit;
    }
    if (fits && !negative) {
      unsigned_ = magnitude;
      return Token::kUnsigned;
    }
    constexpr auto kMinMagnitude = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (fits && magnitude <= kMinMagnitude) {
      integer_ = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
      return Token::kInteger;
    }
  }
  // Read the same in every locale. A value too small for a double reads as zero of its sign,
  // as the C library's conversion gives it; one too large is refused.
  const auto [end, error] = std::from_chars(start, p, float_);
  if (error == std::errc::result_out_of_range) {
    if (!is_below_double_range(digits, p)) return Token::kError;
    float_ = negative ? -0.0 : 0.0;
  } else if (error != std::errc() || end != p) {
    return Token::kError;
  }
  return std::isfinite(float_) ? Token::kFloat : Token::kError;
}

}  // namespace qm
