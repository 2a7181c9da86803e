#pragma once
// Whether a WebView2 runtime is installed, by the documented rule: the `pv` value of the
// runtime's EdgeUpdate client key, per machine (HKLM, the 32-bit registry view) and per
// user (HKCU). A version above 0.0.0.0 in either means installed.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform::frame::win32 {

// The registry as the lookup and the runtime start read it.
struct RegistryDeps {
  // A string value (REG_SZ) of `subkey` under `root`, read through the view `view`
  // (0, KEY_WOW64_32KEY or KEY_WOW64_64KEY); none when the key or value is missing or is no string.
  std::function<std::optional<std::wstring>(HKEY root, const std::wstring& subkey, const std::wstring& value,
                                            REGSAM view)>
      read_string;
  static RegistryDeps system();
};

// The stable WebView2 runtime's EdgeUpdate id.
inline constexpr std::wstring_view kStableRuntimeId = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

using RuntimeVersion = std::array<std::uint32_t, 4>;

// "a.b.c.d", four decimal numbers; none otherwise.
std::optional<RuntimeVersion> parse_runtime_version(std::wstring_view text);

// The installed runtime's version (`pv`), machine-wide first, then the user's; none when
// neither holds a version above 0.0.0.0.
std::optional<std::wstring> installed_runtime_version(const RegistryDeps& registry);

}  // namespace qm::platform::frame::win32
