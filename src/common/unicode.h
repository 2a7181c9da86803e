#pragma once
// UTF-8 and UTF-16 as the program reads, repairs and writes them. Valid UTF-8 here is the
// strict form: no overlong sequences, no encoded surrogates, nothing past U+10FFFF.
#include <optional>
#include <string>
#include <string_view>

namespace qm::unicode {

// U+FFFD as UTF-8, the stand-in for whatever could not be read.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Appends the code point's UTF-8 form. A value that is no Unicode scalar value (a surrogate or
// past U+10FFFF) is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 stays as it is; every maximal ill-formed subsequence becomes one U+FFFD (the
// longest start of a well-formed sequence, or else a single byte), as Unicode recommends.
std::string to_valid_utf8(std::string_view bytes);

// Strict conversions: nothing when the input is not valid UTF-8, or holds an unpaired surrogate.
std::optional<std::u16string> utf8_to_utf16(std::string_view bytes);
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// UTF-16 as UTF-8, each unpaired surrogate becoming U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

}  // namespace qm::unicode
