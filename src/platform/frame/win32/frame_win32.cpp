// Windows: the frame's window and web view need the WebView2 SDK and runtime, which this build
// does not have. The builder still takes its plug-ins and command handler and initialises the
// plug-ins as a frame build does; it then reports that no window runtime exists, so start-up
// ends the way a failed frame build does (its description on standard error, exit code 101).
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <vector>

#include "platform/frame/app_builder_state.h"
#include "platform/frame/frame.h"
#include "platform/win32/utf16.h"

namespace qm::platform::frame {

Result<std::string, Diagnostic> webview_data_folder(std::string_view identifier) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::string> base;
  if (SUCCEEDED(hr) && folder != nullptr) base = win32::to_utf8(folder);
  CoTaskMemFree(folder);
  if (!base || base->empty()) return diagnose("the user's local application-data folder is unknown");
  std::string path = std::move(*base);
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += identifier;
  return path;
}

Diagnostic AppBuilder::build_and_run(context::AppContext context) {
  for (const auto& plugin : state_->plugins) {
    const auto section = context.config.plugins.find(plugin->name());
    const nlohmann::json* settings = section == context.config.plugins.end() ? nullptr : &section->second;
    if (auto ready = plugin->initialize(settings); !ready) {
      return Diagnostic{"plug-in error: \"" + plugin->name() + "\" failed to initialise: " + ready.error().text};
    }
  }
  return Diagnostic{"runtime error: this build has no WebView2 window runtime"};
}

}  // namespace qm::platform::frame
