#pragma once
// On Linux the extraction of ZIP update packages lives in a module of its own,
// libqm-agent-zip.so beside the program, loaded when a package is first extracted: libzip and
// what it brings (OpenSSL's libcrypto among them) are then not loaded at process start, before
// the window is on screen, which needs none of it. This is its entry point.
#include <filesystem>
#include <string_view>

#include "platform/module_loader/module_loader.h"

namespace qm::updates::zip_module {

inline constexpr platform::module_loader::ModuleId kModule{"libqm-agent-zip.so", "qm_agent_zip_module", 1};

struct Functions {
  platform::module_loader::ModuleHeader header;
  bool (*extract_zip)(std::string_view package, const std::filesystem::path& dir);
};

}  // namespace qm::updates::zip_module
