// The program's side of the ZIP module: the extraction, loading the module on its first call.
// Without the module no package can be extracted, which fails the installation as any broken
// package does.
#include "updates/zip_extract.h"
#include "updates/zip_module/zip_module.h"

namespace qm::updates {

bool extract_zip(std::string_view package, const std::filesystem::path& dir) {
  // Never destroyed: another thread may still extract while the process ends.
  static auto* const module = new platform::module_loader::LazyModule(zip_module::kModule);
  const auto* functions = module->table<zip_module::Functions>();
  return functions != nullptr && functions->extract_zip(package, dir);
}

}  // namespace qm::updates
