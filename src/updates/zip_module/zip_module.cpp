// The module's entry: the ZIP extraction compiled into it, behind one table.
#include "updates/zip_module/zip_module.h"
#include "updates/zip_extract.h"

namespace {

const qm::updates::zip_module::Functions kFunctions{
    {qm::updates::zip_module::kModule.version},
    &qm::updates::extract_zip,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const qm::platform::module_loader::ModuleHeader*
qm_agent_zip_module() {
  return &kFunctions.header;
}
