// The program's side of the HTTPS module: the client's functions, loading the module on the first
// call (once per process, from any thread) and handing over. Without the module the client cannot
// be built (HttpsFailure::ClientSetup), which every caller already handles.
#include <dlfcn.h>

#include <cstdio>

#include "platform/https_module/https_module.h"

namespace qm::platform {
namespace {

const https_module::Functions* load_module() {
  void* handle = dlopen(https_module::kFile, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "QM Agent: %s\n", dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<const https_module::Functions* (*)()>(dlsym(handle, https_module::kEntry));
  const https_module::Functions* functions = entry == nullptr ? nullptr : entry();
  if (functions == nullptr || functions->version != https_module::kVersion) {
    std::fprintf(stderr, "QM Agent: %s does not match this program\n", https_module::kFile);
    return nullptr;
  }
  return functions;  // the module stays loaded for the life of the process
}

// The process-wide handle of the loaded module; the first use loads it.
const https_module::Functions* module_functions() {
  static const https_module::Functions* const functions = load_module();
  return functions;
}

}  // namespace

HttpsResult https_get(const HttpsClientSettings& settings, std::string_view url,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  const https_module::Functions* functions = module_functions();
  if (functions == nullptr) return HttpsResult{nullptr, HttpsFailure::ClientSetup};
  return functions->https_get(settings, url, headers);
}

// A response only exists once the module is loaded.
std::optional<std::string_view> HttpsResponse::header(std::string_view name) const {
  return module_functions()->response_header(*this, name);
}

std::string_view builtin_root_bundle() {
  const https_module::Functions* functions = module_functions();
  return functions == nullptr ? std::string_view() : functions->builtin_root_bundle();
}

}  // namespace qm::platform
