#pragma once
// The Codex home's resolution with the environment variable given, for the tests.
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace qm::config_sync::detail {

// resolve_codex_home with the value of CODEX_HOME given (none: not set).
Result<std::filesystem::path> resolve_codex_home(const std::filesystem::path& home,
                                                 const std::optional<std::string>& codex_home_variable);

}  // namespace qm::config_sync::detail
