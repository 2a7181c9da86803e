#pragma once
// A module beside the program (a shared object of our own, Linux only), loaded on its first use:
// the libraries it brings are then not loaded at process start, before the window is on screen.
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
};

// Which module: its file name, found by find_program_file; its exported entry function,
// returning its table; the version that table must have.
struct ModuleId {
  const char* file;
  const char* entry;
  int version;
};

// A module loaded on its first use and then kept until the process ends.
class LazyModule {
 public:
  explicit LazyModule(ModuleId id) : id_(id) {}
  LazyModule(const LazyModule&) = delete;
  LazyModule& operator=(const LazyModule&) = delete;

  // The module's table, whose type is the one its entry declares; the module is loaded when it
  // is not yet. Null when that fails (the reason is written to standard error; the next call
  // tries again). Safe from any thread.
  template <class Table>
  const Table* table() {
    return reinterpret_cast<const Table*>(load());
  }

 private:
  const ModuleHeader* load();

  const ModuleId id_;
  std::mutex mutex_;
  const ModuleHeader* header_ = nullptr;
};

}  // namespace qm::platform::module_loader
