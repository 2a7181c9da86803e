// Windows: the wide environment holds the real values (the narrow one is in the ANSI code
// page); a value is text when it is valid UTF-16.
#include <windows.h>

#include "platform/environment/environment.h"
#include "platform/win32/utf16.h"

namespace qm::platform::environment {

std::optional<OsString> read_native(std::string_view name) {
  std::optional<std::wstring> key = win32::to_utf16(name);
  if (!key || key->empty() || key->find_first_of(std::wstring_view(L"=\0", 2)) != std::wstring::npos) {
    return std::nullopt;
  }
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(key->c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return OsString();
  }
  std::wstring value(size, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(key->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return OsString();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    // It grew between the two calls.
    value.resize(n);
  }
}

TextVariable read(std::string_view name) {
  std::optional<OsString> value = read_native(name);
  if (!value) return {};
  std::optional<std::string> text = win32::to_utf8(*value);
  if (!text) return {TextVariable::State::kNotText, {}};
  return {TextVariable::State::kText, std::move(*text)};
}

}  // namespace qm::platform::environment
