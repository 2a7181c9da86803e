// Finding, opening and closing the program's own modules.
#include "platform/module_loader/module_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qm::platform::module_loader {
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

void close_module(void* handle) {
  if (dlclose(handle) != 0) std::fprintf(stderr, "QM Agent: %s\n", dlerror());
}

}  // namespace

std::optional<std::string> find_program_file(const char* file) {
  for (const std::string& folder : module_folders()) {
    std::string path = folder + "/" + file;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return std::nullopt;
}

Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), header_(std::exchange(other.header_, nullptr)) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
    header_ = std::exchange(other.header_, nullptr);
  }
  return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
  header_ = nullptr;
}

void Lease::keep_module_loaded() const {
  if (owner_ != nullptr) owner_->keep_loaded();
}

LazyModule::LazyModule(ModuleId id, Residency residency) : id_(id), residency_(residency) {}

Lease LazyModule::acquire() {
  std::lock_guard lock(mutex_);
  if (header_ == nullptr) {
    void* handle = open_module(id_.file);
    if (handle == nullptr) return {};
    auto entry = reinterpret_cast<const ModuleHeader* (*)()>(dlsym(handle, id_.entry));
    const ModuleHeader* header = entry == nullptr ? nullptr : entry();
    if (header == nullptr || header->version != id_.version) {
      std::fprintf(stderr, "QM Agent: %s does not match this program\n", id_.file);
      close_module(handle);
      return {};
    }
    handle_ = handle;
    header_ = header;
  }
  ++leases_;
  return Lease(this, header_);
}

void LazyModule::keep_loaded() {
  std::lock_guard lock(mutex_);
  residency_ = Residency::kStayLoaded;
}

void LazyModule::release() {
  std::lock_guard lock(mutex_);
  if (--leases_ > 0 || residency_ == Residency::kStayLoaded) return;
  if (header_->before_unload != nullptr) header_->before_unload();
  header_ = nullptr;
  close_module(std::exchange(handle_, nullptr));
}

}  // namespace qm::platform::module_loader
