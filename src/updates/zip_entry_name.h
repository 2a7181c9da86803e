#pragma once
// The one rule for the entry names of a ZIP update package.
#include <string_view>

namespace qm::updates {

// Whether a ZIP entry name stays inside the folder it is extracted to.
bool is_safe_entry_name(std::string_view name);

}  // namespace qm::updates
