// The update code's settings come from the updater plug-in, as the frame initialised it.
#include "main/app/updater_wiring.h"

#include <gtest/gtest.h>

namespace qm::main::app {
namespace {

using platform::frame::UpdaterPlugin;
using updates::InstallMode;

// The "updater" section of the generated context, once the plugin is initialized with it, must
// give the built-in first endpoint and public key, passive install mode, and the fixed version and
// application name.
TEST(UpdaterWiring, TheContextsUpdaterSettingsReachTheUpdateCode) {
  const context::AppContext context = context::generate_context(context::AssetTable({}, {}, {}));
  UpdaterPlugin plugin;
  ASSERT_TRUE(plugin.initialize(&context.config.plugins.at("updater")));
  const updates::UpdaterSettings settings = updater_settings(plugin);
  const context::UpdaterConfig builtin = context::detail::builtin_updater_config();
  EXPECT_EQ(settings.endpoint, builtin.endpoints.at(0).to_string());
  EXPECT_EQ(settings.pubkey, builtin.pubkey);
  EXPECT_EQ(settings.install_mode, InstallMode::kPassive);
  EXPECT_EQ(settings.current_version, "0.5.6");
  EXPECT_EQ(settings.app_name, "Quillmote AI Assistant");
}

TEST(UpdaterWiring, EveryValueComesFromThePluginsSettings) {
  struct Case {
    const char* install_mode;
    InstallMode expected;
  };
  // Each installMode string in the section's windows object maps to its own InstallMode. The
  // endpoint, including its {{target}} placeholder, and the key come through unchanged.
  for (const Case& c : {Case{"passive", InstallMode::kPassive}, Case{"basicUi", InstallMode::kBasicUi},
                        Case{"quiet", InstallMode::kQuiet}}) {
    UpdaterPlugin plugin;
    const nlohmann::json section = {{"endpoints", {"https://updates.example.test/u/{{target}}.json"}},
                                    {"pubkey", "a-key"},
                                    {"windows", {{"installMode", c.install_mode}}}};
    ASSERT_TRUE(plugin.initialize(&section));
    const updates::UpdaterSettings settings = updater_settings(plugin);
    EXPECT_EQ(settings.endpoint, "https://updates.example.test/u/{{target}}.json") << c.install_mode;
    EXPECT_EQ(settings.pubkey, "a-key");
    EXPECT_EQ(settings.install_mode, c.expected) << c.install_mode;
  }
}

// A plugin that was never initialized gives an empty endpoint and key. current_version is still
// filled in, so it does not come from the plugin's section.
TEST(UpdaterWiring, APluginNotYetInitialisedGivesNoEndpoint) {
  const updates::UpdaterSettings settings = updater_settings(UpdaterPlugin());
  EXPECT_TRUE(settings.endpoint.empty());
  EXPECT_TRUE(settings.pubkey.empty());
  EXPECT_EQ(settings.current_version, "0.5.6");
}

}  // namespace
}  // namespace qm::main::app
