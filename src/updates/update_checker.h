#pragma once
// One exchange with the update host: fill in the endpoint, ask for the manifest and
// decide whether a newer release is offered for this platform.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "qm/builtins.h"
#include "updates/manifest.h"
#include "common/semver.h"
#include "updates/updater_settings.h"
#include "common/url.h"

namespace qm::updates {

// The platform part of manifest entry keys and of the endpoint: the running system's.
#if defined(_WIN32)
inline constexpr std::string_view kTargetOs = "windows";
#else
inline constexpr std::string_view kTargetOs = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kTargetArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kTargetArch = "aarch64";
#else
inline constexpr std::string_view kTargetArch = "unknown";
#endif

// The updater's own user agent on the update host.
inline constexpr std::string_view kUpdaterUserAgent = builtins::updater_user_agent;

struct EndpointValues {
  std::string current_version;  // the running version's text, not yet encoded
  std::string target;
  std::string arch;
  std::string bundle_type;  // the installer kind, or "unknown"
};

namespace detail {

// Replaces the placeholders, encoded forms first, on the whole text of the parsed
// template and parses the result; nothing when that does not parse.
std::optional<Url> fill_endpoint(const Url& endpoint, const EndpointValues& values);

// Percent-encodes control characters and "+" (RFC 3986 form).
std::string encode_version_for_url(std::string_view version);

}  // namespace detail

class UpdateChecker {
 public:
  // Nothing when no endpoint is configured, the settings do not read, or the running
  // executable cannot be found.
  static std::optional<UpdateChecker> build(const UpdaterSettings& settings,
                                            std::chrono::milliseconds timeout);

  CheckOutcome check() const;

 private:
  UpdateChecker(Url endpoint, SemVer current, std::string current_text, std::string root_bundle_pem,
                std::chrono::milliseconds timeout);

  Url endpoint_;
  SemVer current_;
  std::string current_text_;
  std::string root_bundle_pem_;
  std::chrono::milliseconds timeout_;
};

}  // namespace qm::updates
