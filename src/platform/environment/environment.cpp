/*
 * Reads variables as plain text, where unset values and non-text values both become nothing, and
 * finds the Windows directory that way.
 */
#include "platform/environment/environment.h"

namespace qm::platform::environment {

std::optional<std::string> read_text(std::string_view name) {
  TextVariable variable = read(name);
  if (variable.state != TextVariable::State::kText) return std::nullopt;
  return std::move(variable.text);
}

std::optional<std::string> windows_directory() { return read_text("SystemRoot"); }

}  // namespace qm::platform::environment
