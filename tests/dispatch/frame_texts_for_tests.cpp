// Stand-ins for the frame's refusal texts, which the frame itself provides in the
// program; the tests only need them to name the command and the argument.
#include <string>

#include "platform/invocation.h"

namespace qm::platform {

std::string command_not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view argument, std::string_view reason) {
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

}  // namespace qm::platform
