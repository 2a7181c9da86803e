/*
 * Converts between UTF-8 and UTF-16 and checks or repairs UTF-8, all through one decoder,
 * read_utf8, which gives either a code point with its byte count or a failure with the number of
 * bytes to skip. The check, the repair and the UTF-8 to UTF-16 conversion walk the input with that
 * decoder and differ only on failure: they return false, write U+FFFD, or give nothing. UTF-16
 * input goes through from_utf16, which joins surrogate pairs and hands each code point to
 * append_utf8.
 */
#include "common/unicode.h"

#include <cstddef>

namespace qm::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One step through UTF-8: the code point, or none with `length` covering the maximal
// ill-formed subsequence (at least one byte).
struct Step {
  std::optional<char32_t> code_point;
  std::size_t length = 1;
};

Step read_utf8(std::string_view bytes, std::size_t i) {
  // The cast to unsigned char keeps the comparisons against 0x80 and above correct where char is
  // signed.
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t need = 0;
  char32_t code = 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    // 0xE0 needs a second byte of at least 0xA0, since lower ones would encode values under
    // U+0800; 0xED stops at 0x9F, which would otherwise reach U+D800 to U+DFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    // 0xF0 needs at least 0x90 to reach U+10000; 0xF4 stops at 0x8F to stay at or under U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF cannot start a sequence and count as a
    // one-byte error.
    return {std::nullopt, 1};
  }
  std::size_t length = 1;
  for (; length <= need; ++length) {
    // Running out of input ends the error after the bytes read so far: "E2 82" at the end gives a
    // length of 2.
    if (i + length >= bytes.size()) return {std::nullopt, length};
    const unsigned char c = at(i + length);
    // A bad byte is not consumed, so "E0 80" fails with a length of 1 and 0x80 is read again as
    // its own error.
    if (c < (length == 1 ? lo : 0x80) || c > (length == 1 ? hi : 0xBF)) return {std::nullopt, length};
    code = (code << 6) | (c & 0x3F);
  }
  // After the loop, length is need plus one, the full byte count of the sequence.
  return {code, length};
}

// UTF-16 as UTF-8. An unpaired surrogate ends a strict conversion with nothing and otherwise
// comes out as U+FFFD.
std::optional<std::string> from_utf16(std::u16string_view units, bool strict) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    char32_t cp = units[i];
    std::size_t length = 1;
    if (is_high_surrogate(cp) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      length = 2;
    } else if (strict && is_surrogate(cp)) {
      return std::nullopt;
    }
    append_utf8(out, cp);  // writes an unpaired surrogate as U+FFFD
    i += length;
  }
  return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (is_surrogate(cp) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC3 then 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = read_utf8(bytes, i);
    if (!step.code_point) return false;
    i += step.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = read_utf8(bytes, i);
    if (step.code_point) {
      out.append(bytes.substr(i, step.length));
    } else {
      out += kReplacementUtf8;
    }
    i += step.length;
  }
  return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step step = read_utf8(bytes, i);
    if (!step.code_point) return std::nullopt;
    const char32_t cp = *step.code_point;
    if (cp >= 0x10000) {
      // For example, U+1F600 minus 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += step.length;
  }
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) { return from_utf16(units, true); }

// from_utf16 returns nothing only when strict is true, so with false the dereference always has a
// value.
std::string utf16_to_utf8_lossy(std::u16string_view units) { return *from_utf16(units, false); }

}  // namespace qm::unicode
