#pragma once
// Windows command lines: how arguments are written so that the child's C runtime
// (CommandLineToArgvW and the MSVC start-up code) reads back exactly the same list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform::process {

// One argument: left as it is unless it is empty or holds a space or a tab, then
// put in double quotes. Backslashes are doubled where they precede a double quote
// (also the closing one), and every double quote is escaped.
std::string quote_windows_argument(std::string_view argument);

// The whole command line: the program in double quotes (a program path cannot hold
// one; such a path gives nothing), then each argument quoted, separated by a space.
std::optional<std::string> windows_command_line(std::string_view program,
                                                const std::vector<std::string>& arguments);

}  // namespace qm::platform::process
