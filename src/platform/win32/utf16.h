#pragma once
// UTF-8 <-> UTF-16 for the Win32 layers: the program's texts are UTF-8, the W calls take
// UTF-16. The strict forms refuse what does not convert; the lenient one is for texts that
// are only passed on (unpaired surrogates become U+FFFD).

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qm::platform::win32 {

inline std::optional<std::wstring> to_utf16(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > 0x7FFFFFFF) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, out.data(), n) != n) {
    return std::nullopt;
  }
  return out;
}

inline std::optional<std::string> to_utf8(std::wstring_view text, bool strict = true) {
  if (text.empty()) return std::string();
  if (text.size() > 0x7FFFFFFF) return std::nullopt;
  const int size = static_cast<int>(text.size());
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int n = WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), n, nullptr, nullptr) != n) {
    return std::nullopt;
  }
  return out;
}

inline std::string to_utf8_lenient(const wchar_t* text) {
  if (text == nullptr) return {};
  return to_utf8(std::wstring_view(text), false).value_or(std::string());
}

// A path's UTF-16 form as the W calls take it.
inline std::optional<std::wstring> path_to_utf16(std::string_view utf8_path) { return to_utf16(utf8_path); }

}  // namespace qm::platform::win32
