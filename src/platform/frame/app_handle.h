#pragma once
// What the program's command bodies may ask of the running application frame.
// The frame implements it; tests use a recording double.
#include <string>
#include <string_view>

namespace qm::platform::frame {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends a named event with a JSON payload (compact JSON text) to every window.
  // Thread-safe; failures are ignored.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;

  // Asks the event loop to end with this exit code. When the request cannot be
  // delivered the frame runs its clean-up and ends the process at once with the code.
  virtual void request_exit(int exit_code) = 0;

  // Starts the program anew and ends this process.
  virtual void restart() = 0;

  // The frame's clean-up before the process ends (run by the updater before it
  // hands over to an installer). It leaves the windows, their pages and the loop working:
  // when the installer cannot be started the program runs on.
  virtual void cleanup_before_exit() = 0;
};

}  // namespace qm::platform::frame
