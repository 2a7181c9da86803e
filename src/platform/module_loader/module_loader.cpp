// Finding the program's own files and opening its modules.
#include "platform/module_loader/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"

namespace qm::platform::module_loader {
namespace {

// The folders to look in: the program's own, then the program's library search path (its run
// path included). The search is made here, with whole paths, because a plain name would be looked
// up from whichever object calls dlopen, and an interposed dlopen (a sanitizer's) is another one.
std::vector<std::string> module_folders() {
  std::vector<std::string> folders;
  if (const std::optional<std::filesystem::path> program = shell::current_executable())
    folders.push_back(program->parent_path().string());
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

void* open_module(const char* file) {
  const std::optional<std::string> path = find_program_file(file);
  if (!path) {
    std::fprintf(stderr, "QM Agent: %s was not found\n", file);
    return nullptr;
  }
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "QM Agent: %s\n", dlerror());
  return handle;
}

}  // namespace

std::optional<std::string> find_program_file(const char* file) {
  for (const std::string& folder : module_folders()) {
    std::string path = folder + "/" + file;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return std::nullopt;
}

const ModuleHeader* LazyModule::load() {
  std::lock_guard lock(mutex_);
  if (header_ != nullptr) return header_;
  void* handle = open_module(id_.file);
  if (handle == nullptr) return nullptr;
  auto entry = reinterpret_cast<const ModuleHeader* (*)()>(dlsym(handle, id_.entry));
  const ModuleHeader* header = entry == nullptr ? nullptr : entry();
  if (header == nullptr || header->version != id_.version) {
    std::fprintf(stderr, "QM Agent: %s does not match this program\n", id_.file);
    if (dlclose(handle) != 0) std::fprintf(stderr, "QM Agent: %s\n", dlerror());
    return nullptr;
  }
  // The handle is never closed: the module stays until the process ends.
  header_ = header;
  return header_;
}

}  // namespace qm::platform::module_loader
