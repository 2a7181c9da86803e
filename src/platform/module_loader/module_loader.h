#pragma once
// A module beside the program (a shared object of our own, Linux only), loaded on its first use:
// the libraries it brings are then not loaded at process start, before the window is on screen.
// A use holds a lease; a module that may unload is closed again when its last lease ends.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace qm::platform::module_loader {

// The whole path of one of the program's own files (a module, a helper program), looked for beside
// the program and then on the program's library search path (its run path included); nothing
// when it is in none of them.
std::optional<std::string> find_program_file(const char* file);

// The start of every module's table of functions, as its entry returns it.
struct ModuleHeader {
  int version;
  // Runs once no lease is held, right before the module is closed; may be null.
  void (*before_unload)();
};

// Which module: its file name, found by find_program_file; its exported entry function,
// returning its table; the version that table must have.
struct ModuleId {
  const char* file;
  const char* entry;
  int version;
};

enum class Residency {
  kStayLoaded,      // loaded once, then kept until the process ends
  kUnloadWhenIdle,  // closed whenever its last lease ends, loaded again by the next use
};

class LazyModule;

// One use of a loaded module: the module stays loaded while the lease lives.
class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  // False when the module could not be loaded.
  explicit operator bool() const { return header_ != nullptr; }
  // The module's table; its type is the one its entry declares.
  template <class Table>
  const Table& table() const {
    return *reinterpret_cast<const Table*>(header_);
  }
  // Keeps the module loaded until the process ends: for an exception leaving the module, whose
  // object or type may live in the module's code.
  void keep_module_loaded() const;

 private:
  friend class LazyModule;
  Lease(LazyModule* owner, const ModuleHeader* header) : owner_(owner), header_(header) {}
  void release();

  LazyModule* owner_ = nullptr;
  const ModuleHeader* header_ = nullptr;
};

class LazyModule {
 public:
  LazyModule(ModuleId id, Residency residency);
  LazyModule(const LazyModule&) = delete;
  LazyModule& operator=(const LazyModule&) = delete;
  // Leaves a loaded module loaded: at the process's end another thread may still be inside it.
  ~LazyModule() = default;

  // Loads the module when it is not loaded; an empty lease when that fails (the reason is
  // written to standard error). Safe from any thread.
  Lease acquire();

 private:
  friend class Lease;
  void release();
  void keep_loaded();

  const ModuleId id_;
  Residency residency_;
  std::mutex mutex_;
  void* handle_ = nullptr;
  const ModuleHeader* header_ = nullptr;
  std::size_t leases_ = 0;
};

}  // namespace qm::platform::module_loader
