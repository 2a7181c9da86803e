// The module's entry: the HTTPS client compiled into it, behind one table.
#include "platform/https_module/https_module.h"

namespace {

const qm::platform::https_module::Functions kFunctions{
    qm::platform::https_module::kVersion,
    &qm::platform::https_get,
    [](const qm::platform::HttpsResponse& response, std::string_view name) { return response.header(name); },
    &qm::platform::builtin_root_bundle,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qm::platform::https_module::Functions*
qm_agent_https_module() {
  return &kFunctions;
}
