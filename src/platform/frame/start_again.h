#pragma once
// The frame's restart: the program started anew through the process service.
#include <string>

namespace qm::platform::frame {

// Starts `program` with this process's arguments, its standard streams and in its process
// group, and lets it run on by itself; false when it cannot be started.
bool start_program_again(const std::string& program);

}  // namespace qm::platform::frame
