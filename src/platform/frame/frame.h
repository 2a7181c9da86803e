#pragma once
// The desktop application frame: one native window per window setting of the
// context, each with a web view showing the embedded page from the frame's own
// origin, the page bridge, plug-ins and the application handle.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "context/app_context.h"
#include "platform/frame/invocation.h"

namespace qm::platform::frame {

#ifdef _WIN32
// The page's origin: plain http on a host of the frame's own under ".localhost", whose
// requests the frame answers itself.
inline constexpr std::string_view kOrigin = "http://qm.localhost";
#else
// The page's origin: the custom scheme that stands in for the frame's local host.
inline constexpr std::string_view kScheme = "qm";
inline constexpr std::string_view kOrigin = "qm://localhost";
#endif

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  // Receives its section of the context's plug-in settings (none when absent).
  virtual Result<void, Diagnostic> initialize(const nlohmann::json* settings) = 0;
};

// The frame's updater plug-in: takes its settings from the "updater" section.
class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  Result<void, Diagnostic> initialize(const nlohmann::json* settings) override;
  const std::optional<context::UpdaterConfig>& settings() const { return settings_; }

 private:
  std::optional<context::UpdaterConfig> settings_;
};

// The web view's data folder for an identifier: $XDG_DATA_HOME/<id>, else
// ~/.local/share/<id>. A diagnostic when neither location is known.
Result<std::string, Diagnostic> webview_data_folder(std::string_view identifier);

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Builds the frame with the context and runs its event loop on this thread.
  // Returns only when building fails, with the error's diagnostic description.
  // Otherwise the process ends from inside: with the loop's exit code when the loop
  // ends, or with 101 after "Failed to setup app: ..." when a window cannot be made.
  Diagnostic build_and_run(context::AppContext context);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::platform::frame
