// The program's side of the HTTPS module: the client's functions, loading the module on the first
// call (once per process, from any thread) and handing over. Without the module the client cannot
// be built (HttpsFailure::kClientSetup), which every caller already handles.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/https_module/https_module.h"

namespace qm::platform {
namespace {

// The folders to look in: the program's own, then the program's library search path (its run
// path included). The search is made here, with whole paths, because a plain name would be looked
// up from whichever object calls dlopen, and an interposed dlopen (a sanitizer's) is another one.
std::vector<std::string> module_folders() {
  std::vector<std::string> folders;
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) folders.push_back(program.parent_path().string());
  if (void* self = dlopen(nullptr, RTLD_LAZY)) {
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
      }
    }
    dlclose(self);
  }
  return folders;
}

const https_module::Functions* load_module() {
  void* handle = nullptr;
  for (const std::string& folder : module_folders()) {
    const std::string file = folder + "/" + https_module::kFile;
    if (::access(file.c_str(), F_OK) != 0) continue;
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) std::fprintf(stderr, "QM Agent: %s\n", dlerror());
    break;
  }
  if (handle == nullptr) {
    std::fprintf(stderr, "QM Agent: %s was not found\n", https_module::kFile);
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
  if (functions == nullptr) return HttpsResult{nullptr, HttpsFailure::kClientSetup};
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
