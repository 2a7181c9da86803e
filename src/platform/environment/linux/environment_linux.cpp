// Linux: the environment holds bytes; a value is text when it is valid UTF-8.
#include <cstdlib>

#include "common/unicode.h"
#include "platform/environment/environment.h"

namespace qm::platform::environment {

std::optional<OsString> read_native(std::string_view name) {
  const std::string key(name);
  if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return OsString(value);
}

TextVariable read(std::string_view name) {
  std::optional<OsString> value = read_native(name);
  if (!value) return {};
  if (!unicode::is_valid_utf8(*value)) return {TextVariable::State::kNotText, {}};
  return {TextVariable::State::kText, std::move(*value)};
}

}  // namespace qm::platform::environment
