#include "platform/process/command_line.h"

namespace qm::platform::process {

std::string quote_windows_argument(std::string_view argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes before a quote are read in pairs, and one more escapes the quote.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Trailing backslashes would otherwise escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& arguments) {
  // The program name is read up to the next quote, with no escapes.
  if (program.find('"') != std::string_view::npos) return std::nullopt;
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace qm::platform::process
