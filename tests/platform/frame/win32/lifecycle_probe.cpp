// Starts like qm-agent.exe, with a command handler of its own. The page's "probe" command asks
// the frame, from a worker thread, to restart the program on its first start and to exit with 0
// on a later one; with QM_PROBE_THEN=cleanup it runs the frame's clean-up (twice) instead and
// then sends the page "setup-progress", and answers the page's "after_cleanup" command. Each
// start appends "<pid> <command line>" to the file named by QM_PROBE_STARTS.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "context/app_context.h"
#include "main/app/app_main.h"
#include "platform/environment/environment.h"
#include "platform/frame/frame.h"
#include "platform/win32/utf16.h"

namespace {

// The number of starts so far, this one included.
int record_start() {
  const auto path = qm::platform::environment::read_text("QM_PROBE_STARTS");
  if (!path) return 0;
  const std::string line = std::to_string(GetCurrentProcessId()) + " " +
                           qm::platform::win32::to_utf8_lenient(GetCommandLineW()) + "\n";
  if (std::FILE* file = std::fopen(path->c_str(), "ab")) {
    std::fputs(line.c_str(), file);
    std::fclose(file);
  }
  std::ifstream in(*path);
  int starts = 0;
  for (std::string text; std::getline(in, text);) ++starts;
  return starts;
}

}  // namespace

int main() {
  const int starts = record_start();
  const bool cleanup = qm::platform::environment::read_text("QM_PROBE_THEN").value_or("") == "cleanup";
  qm::platform::frame::AppBuilder builder;
  builder.plugin(std::make_unique<qm::platform::frame::UpdaterPlugin>());
  builder.invoke_handler([starts, cleanup](qm::platform::frame::Invocation invocation) {
    if (invocation.command == "after_cleanup") {
      invocation.answer->resolve(R"("still here")");
      return true;
    }
    if (invocation.command != "probe") return false;
    invocation.answer->resolve("null");
    std::thread([app = invocation.app, first = starts == 1, cleanup] {
      if (cleanup) {
        app->cleanup_before_exit();
        app->cleanup_before_exit();  // a second request is harmless
        app->emit("setup-progress", R"({"message":"cleaned"})");
      } else if (first) {
        app->restart();
      } else {
        app->request_exit(0);
      }
    }).detach();
    return true;
  });
  qm::main::app::run_app(std::move(builder), qm::context::AssetTable({}, {}, {}), qm::context::build_context);
}
