// The module's entry: the HTTPS client compiled into it, behind one table.
#include "platform/https_module/https_module.h"

#include <curl/curl.h>

namespace {

// The client initialises libcurl on its first request. libcurl counts its initialisations, so
// this one clean-up ends that one (and does nothing when no request was made). It runs only when
// no request and no response is left, before the module and libcurl are closed; nothing of
// libcurl runs on after that: the client never sets CURLOPT_QUICK_EXIT, so libcurl joins its
// resolver thread before a handle's clean-up returns, also after a timeout.
void before_unload() { curl_global_cleanup(); }

const qm::platform::https_module::Functions kFunctions{
    {qm::platform::https_module::kModule.version, &before_unload},
    &qm::platform::https::https_get,
    [](const qm::platform::https::HttpsResponse& response, std::string_view name) {
      return response.header(name);
    },
    &qm::platform::https::builtin_root_bundle,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qm::platform::module_loader::ModuleHeader*
qm_agent_https_module() {
  return &kFunctions.header;
}
