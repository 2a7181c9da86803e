#pragma once
// The one reader of environment variables: as the operating system holds them, and as text.
// One rule for values that are not valid text (not UTF-8 on Linux, not UTF-16 on Windows):
// such a value is set but is no text; callers that only take text treat it as unreadable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform::environment {

// A value in the system's own form (bytes on Linux, UTF-16 on Windows).
using OsString = std::filesystem::path::string_type;

// The value exactly as set, also when empty; nothing when unset or when `name` cannot be a
// variable's name.
std::optional<OsString> read_native(std::string_view name);

// A variable read as text.
struct TextVariable {
  enum class State { kUnset, kText, kNotText };
  State state = State::kUnset;
  std::string text;  // UTF-8; only for kText

  bool is_set() const { return state != State::kUnset; }
};

TextVariable read(std::string_view name);

// The value as UTF-8 text; nothing when the variable is unset or its value is not valid text.
std::optional<std::string> read_text(std::string_view name);

// The Windows directory ("SystemRoot") as text, used unchanged when set (also when empty);
// nothing when it is unset or not valid text.
std::optional<std::string> windows_directory();

}  // namespace qm::platform::environment
