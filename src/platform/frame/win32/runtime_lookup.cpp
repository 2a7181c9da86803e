#include "platform/frame/win32/runtime_lookup.h"

#include <vector>

namespace qm::platform::frame::win32 {

RegistryDeps RegistryDeps::system() {
  RegistryDeps deps;
  deps.read_string = [](HKEY root, const std::wstring& subkey, const std::wstring& value,
                        REGSAM view) -> std::optional<std::wstring> {
    DWORD type = 0;
    DWORD bytes = 0;
    // Only REG_SZ values are accepted, and the view becomes the matching WOW64 subkey flag.
    const DWORD flags = RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY   ? RRF_SUBKEY_WOW6432KEY
                                         : view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY
                                                                   : 0);
    // The first call passes no buffer and only learns the size in bytes.
    if (RegGetValueW(root, subkey.c_str(), value.c_str(), flags, &type, nullptr, &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    // One extra wide character guarantees a terminator; for example, 24 bytes give room for 13
    // characters.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // If the value grew between the two calls, the buffer is too small, the call fails and nothing
    // is returned.
    if (RegGetValueW(root, subkey.c_str(), value.c_str(), flags, &type, text.data(), &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(text.data());
  };
  return deps;
}

std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text) {
  RuntimeVersion version{};
  std::size_t part = 0;
  std::size_t digits = 0;
  std::uint64_t number = 0;
  for (const wchar_t c : text) {
    if (c == L'.') {
      if (digits == 0 || part == 3) return std::nullopt;
      version[part++] = static_cast<std::uint32_t>(number);
      number = 0;
      digits = 0;
      continue;
    }
    if (c < L'0' || c > L'9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - L'0');
    // Checked after each digit, so number stays at most ten times the 32-bit limit plus 9, which
    // fits 64 bits.
    if (number > 0xFFFFFFFFu) return std::nullopt;
    ++digits;
  }
  if (digits == 0 || part != 3) return std::nullopt;
  version[3] = static_cast<std::uint32_t>(number);
  return version;
}

std::optional<std::wstring> installed_runtime_version(const RegistryDeps& registry) {
  const std::wstring client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::wstring(kStableRuntimeId);
  // The per-machine key lives in the 32-bit view (WOW6432Node on 64-bit Windows, the only
  // view on 32-bit Windows).
  const struct {
    HKEY root;
    REGSAM view;
  } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& place : places) {
    const auto pv = registry.read_string(place.root, client, L"pv", place.view);
    if (!pv) continue;
    const auto version = parse_runtime_version(*pv);
    if (version && *version != RuntimeVersion{0, 0, 0, 0}) return *pv;
  }
  return std::nullopt;
}

}  // namespace qm::platform::frame::win32
