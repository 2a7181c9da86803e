/*
 * Builds the frame's refusal texts from a command name, and for an invalid argument also from that
 * argument and the reason.
 */
#include "platform/frame/texts.h"
#include "platform/frame/invocation.h"

namespace qm::platform::frame {

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string invalid_argument_text(std::string_view command, std::string_view argument,
                                  std::string_view reason) {
  // For example, command open, argument path and reason missing give: invalid args `path` for
  // command `open`: missing.
  return "invalid args `" + std::string(argument) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

std::string command_not_allowed_text(std::string_view command) {
  return std::string(command) + " not allowed by the permissions granted to this page";
}

}  // namespace qm::platform::frame
