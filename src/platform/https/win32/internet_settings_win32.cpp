// The current user's Internet Settings from the registry.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include "platform/https/internet_settings.h"
#include "platform/win32/utf16.h"

namespace qm::platform::https {
namespace {

constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<std::uint32_t> read_dword(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// A text value as UTF-8; none when absent or not text. A REG_EXPAND_SZ value is expanded and
// then counts as REG_SZ (naming REG_EXPAND_SZ itself would need RRF_NOEXPAND).
std::optional<std::string> read_text(const wchar_t* name) {
  const DWORD flags = RRF_RT_REG_SZ;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kKey, name, flags, nullptr, value.data(), &size);
    if (status == ERROR_MORE_DATA) continue;  // the value grew in between
    if (status != ERROR_SUCCESS) return std::nullopt;
    value.resize(wcsnlen(value.data(), value.size()));
    return win32::to_utf8(value);
  }
  return std::nullopt;
}

}  // namespace

InternetSettings read_internet_settings() {
  InternetSettings settings;
  settings.proxy_enable = read_dword(L"ProxyEnable");
  settings.proxy_server = read_text(L"ProxyServer");
  settings.proxy_override = read_text(L"ProxyOverride");
  return settings;
}

}  // namespace qm::platform::https
