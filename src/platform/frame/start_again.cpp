#include "platform/frame/start_again.h"

#include "platform/process/child_process.h"
#include "platform/shell/shell.h"

namespace qm::platform::frame {

bool start_program_again(const std::string& program) {
  if (program.empty()) return false;
  process::ProcessCommand command;
  command.program = program;
  command.arguments = shell::current_process_arguments();
  // Windows hands the new process the very line this one got.
  command.whole_command_line = shell::current_command_line();
  command.streams = process::Streams::kInheritAll;
  command.group = process::Group::kInherited;
  return process::start_detached(command);
}

}  // namespace qm::platform::frame
