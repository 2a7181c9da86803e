// Ending this process at once, the same on every system.
#include <cstdio>
#include <cstdlib>

#include "platform/shell/shell.h"

namespace qm::platform::shell {

void exit_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace qm::platform::shell
