#pragma once
// The usage request with its settings spelled out, so tests can point it at a
// local server with short timeouts. `fetch_usage()` uses the built-in values.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qm/builtins.h"
#include "common/result.h"
#include "usage/usage.h"

namespace qm::usage {

inline constexpr std::string_view kUsagePathAndQuery = "/v1/usage?days=1&timezone=Asia%2FShanghai";
inline constexpr std::string_view kUsageUserAgent = builtins::api_user_agent;
inline constexpr std::size_t kUsageBodyLimit = 1'048'576;

inline constexpr std::string_view kNoKeyText = "请先保存 API Key。";
inline constexpr std::string_view kBadKeyText = "API Key 格式不正确，请检查后重试。";
inline constexpr std::string_view kClientSetupText = "无法连接用量服务。";
inline constexpr std::string_view kNoResponseText = "用量暂不可用，请稍后重试。";
inline constexpr std::string_view kStatusText = "用量暂不可用，请检查 API Key 或网络。";
inline constexpr std::string_view kReadText = "无法读取用量。";
inline constexpr std::string_view kTooLargeText = "用量响应过大。";
inline constexpr std::string_view kFormatText = "用量格式不兼容。";
inline constexpr std::string_view kNotValidText = "无法读取此 API Key 的用量。";

// Where the usage is asked for and how. The program uses UsageDeps::system(): the credential
// store, the built-in API host and roots, 8 s and 20 s.
struct UsageDeps {
  // The stored key: none when nothing is stored, an error text when the store fails.
  std::function<Result<std::optional<std::string>>()> load_key;
  std::string api_host;  // "host" or "host:port"
  std::chrono::milliseconds connect_timeout{8'000};
  std::chrono::milliseconds request_timeout{20'000};
  std::string root_bundle_pem;  // empty: the built-in roots

  static UsageDeps system();
};

// The body of `load_usage` against the given settings.
Result<UsageSummary> fetch_usage_with(const UsageDeps& deps);

}  // namespace qm::usage
