#pragma once
// The frame's own refusal texts (its words, not the program's).
#include <string>
#include <string_view>

namespace qm::platform::frame {

// A frame command (or a call from a page outside the program's origin) that the
// granted permissions do not allow.
std::string command_not_allowed_text(std::string_view command);

}  // namespace qm::platform::frame
