#pragma once
// Starting another program the way the system's shell does, and what the running
// process knows about itself (its executable, its arguments, ending at once).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform::shell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Starts `program` with `parameters` (one command-line text, quoted by the Windows
  // rules) with a normal window and does not wait for it. True when it started.
  virtual bool open(const std::string& program, const std::string& parameters) = 0;
};

// The system's shell: ShellExecuteW on Windows; on Linux the file is started as a
// program (searched on PATH when the name has no "/"), detached from this process.
Shell& system_shell();

// Splits a command-line text by the Windows rules (blanks outside quotes separate,
// backslashes escape quotes only, "" inside quotes is a quote).
std::vector<std::string> split_command_line(const std::string& parameters);

// The running executable's path; nothing when it cannot be found.
std::optional<std::filesystem::path> current_executable();

// The arguments this process was started with, its program path excluded.
std::vector<std::string> current_process_arguments();

// The whole command line this process was started with, as Windows hands it over; nothing on
// other systems or when it is not valid text.
std::optional<std::string> current_command_line();

// Ends the process at once with `code`; no destructors or exit handlers run.
[[noreturn]] void exit_process_now(int code);

}  // namespace qm::platform::shell
