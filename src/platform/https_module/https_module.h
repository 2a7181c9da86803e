#pragma once
// On Linux the HTTPS client lives in a module of its own, libqm-agent-https.so beside the
// program, loaded on its first use and closed again when no request or response is left: libcurl
// and the TLS stack it brings are then not loaded at process start, before the window is on
// screen, which needs neither, nor kept while the program idles. This is its entry point.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/https/https_client.h"
#include "platform/module_loader/module_loader.h"

namespace qm::platform::https_module {

inline constexpr module_loader::ModuleId kModule{"libqm-agent-https.so", "qm_agent_https_module", 2};

struct Functions {
  module_loader::ModuleHeader header;
  https::HttpsResult (*https_get)(const https::HttpsClientSettings& settings, std::string_view url,
                                  const std::vector<std::pair<std::string, std::string>>& headers);
  std::optional<std::string_view> (*response_header)(const https::HttpsResponse& response,
                                                     std::string_view name);
  std::string_view (*builtin_root_bundle)();
};

}  // namespace qm::platform::https_module
