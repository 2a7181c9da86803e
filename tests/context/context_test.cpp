/*
 * Checks the AppContext that generate_context builds from an asset table: the config values, the
 * single main window, the security, build and bundle settings, the updater plugin block, the
 * package metadata, and the permission checker and window icon it carries. Each test builds a
 * fresh context, so no state is shared between tests. The updater tests also call
 * detail::builtin_updater_config directly and round-trip its result through JSON. The
 * parameterised suites at the end pin which texts parse_semver and parse_url accept and how the
 * accepted ones print.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "context/app_context.h"
#include "qm/builtins.h"
#include "test_assets.h"

namespace qm::context {
namespace {

AppContext make_context() { return generate_context(testing::page_table().table); }

TEST(AppContextValues, IdentityAndVersion) {
  const AppContext ctx = make_context();
  EXPECT_EQ(ctx.config.product_name, "Quillmote AI Assistant");
  // Checking the size next to the text catches invisible differences, such as a trailing space or
  // null, that would print alike.
  EXPECT_EQ(ctx.config.product_name.size(), 22u);
  EXPECT_EQ(ctx.config.version, "0.5.6");
  EXPECT_EQ(ctx.config.identifier, "com.quillmote.ai-assistant");
  EXPECT_EQ(ctx.config.identifier.size(), 26u);
  // The tray icon and all three switches are off.
  EXPECT_FALSE(ctx.config.tray_icon);
  EXPECT_FALSE(ctx.config.switches.global_script_api);
  EXPECT_FALSE(ctx.config.switches.private_platform_api);
  EXPECT_FALSE(ctx.config.switches.desktop_application_id);
}

TEST(AppContextValues, OneMainWindow) {
  const AppContext ctx = make_context();
  // Exactly one window is configured. Its url is "index.html" without the leading slash that asset
  // keys carry.
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowSettings& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "QM Agent");
  EXPECT_EQ(w.width, 520.0);
  EXPECT_EQ(w.height, 480.0);
  EXPECT_EQ(w.min_width, 440.0);
  EXPECT_EQ(w.min_height, 470.0);
  // The optional limits and the position are tested together, so each must convert to false when
  // unset.
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.center && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.decorations && w.shadow && w.visible && w.focus && w.focusable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.skip_taskbar || w.content_protected ||
               w.visible_on_all_workspaces);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.browser_extensions_enabled ||
               w.javascript_disabled);
  EXPECT_TRUE(w.general_autofill_enabled);
  EXPECT_EQ(w.scroll_bar_style, "default");
  EXPECT_FALSE(w.data_directory.has_value());
}

TEST(AppContextValues, SecurityBuildAndBundleSettings) {
  const AppContext ctx = make_context();
  ASSERT_TRUE(ctx.config.security.csp.has_value());
  // The stored policy holds no hash sources. detail::compose_csp_header merges those in and is
  // tested on its own.
  EXPECT_EQ(*ctx.config.security.csp,
            "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: "
            "http://asset.localhost "
            "data:; style-src 'self' 'unsafe-inline'; script-src 'self'");
  // The total of 162 characters pins the spacing as well as the wording.
  EXPECT_EQ(ctx.config.security.csp->size(), 162u);
  EXPECT_FALSE(ctx.config.security.dev_csp.has_value());
  EXPECT_FALSE(ctx.config.security.freeze_prototype);
  EXPECT_FALSE(ctx.config.security.disable_csp_modification);
  EXPECT_TRUE(ctx.config.security.capabilities.empty());
  EXPECT_TRUE(ctx.config.security.headers.empty());
  // The bare dev host prints with a trailing slash added, as the Urls cases below also show.
  EXPECT_EQ(ctx.config.build.dev_url.to_string(), "http://127.0.0.1:1420/");
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle.icons, std::vector<std::string>{"icons/icon.ico"});
  EXPECT_FALSE(ctx.config.bundle.webview_fixed_runtime_path.has_value());
}

TEST(AppContextValues, UpdaterIsTheOnlyPluginSetting) {
  const AppContext ctx = make_context();
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  const nlohmann::json& updater = ctx.config.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : updater.items()) keys.push_back(k);
  // nlohmann::json objects keep their keys sorted by default, so this list also fixes the key
  // order seen in dump().
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  // The whole dump is compared, so an extra or renamed key fails. The host and key are taken from
  // qm::builtins so the test follows them.
  EXPECT_EQ(updater.dump(), "{\"endpoints\":[\"https://" + std::string(qm::builtins::update_host) +
                                "/updates/{{target}}-{{arch}}.json\"],\"pubkey\":\"" +
                                std::string(qm::builtins::update_pubkey) +
                                "\",\"windows\":{\"installMode\":\"passive\"}}");
  // These flags must be absent altogether, not present with a false value.
  for (const char* absent : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                             "dangerousAcceptInvalidHostnames", "requireSignedVersion", "allowDowngrades"})
    EXPECT_FALSE(updater.contains(absent)) << absent;
  EXPECT_FALSE(updater["windows"].contains("installerArgs"));
}

TEST(AppContextValues, UpdaterEndpointIsAParsedHttpsUrlOnTheUpdateHost) {
  const UpdaterConfig config = detail::builtin_updater_config();
  ASSERT_EQ(config.endpoints.size(), 1u);
  EXPECT_EQ(config.endpoints[0].scheme, "https");
  EXPECT_EQ(config.endpoints[0].path, "/updates/{{target}}-{{arch}}.json");
  EXPECT_EQ(config.windows_install_mode, "passive");
  // A round trip through to_json and from_json must keep the endpoints and the key unchanged.
  const auto back = UpdaterConfig::from_json(config.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->endpoints, config.endpoints);
  EXPECT_EQ(back->pubkey, config.pubkey);
}

TEST(AppContextValues, UpdaterPublicKeyHasTheMinisignForm) {
  const std::string pubkey = detail::builtin_updater_config().pubkey;
  EXPECT_EQ(pubkey, qm::builtins::update_pubkey);
  ASSERT_EQ(sodium_init() >= 0, true);
  // The decoded text can never be longer than the base64 input, so a buffer of the input's length
  // is enough. It is then trimmed to the length sodium reports.
  std::string decoded(pubkey.size(), '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), pubkey.data(),
                              pubkey.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  decoded.resize(length);
  EXPECT_EQ(decoded.size(), 114u);
  EXPECT_EQ(decoded.back(), '\n');
  // The decoded key is 114 bytes. Its first line is 56 characters long, and the text ends in a
  // newline.
  EXPECT_EQ(decoded.find('\n'), 56u);
}

TEST(AppContextValues, UpdaterSettingsRefuseBadInput) {
  // from_json refuses a non-object, a missing endpoint list, an http endpoint and an unknown
  // installMode. The last case shows that the windows block is optional.
  EXPECT_FALSE(UpdaterConfig::from_json(nlohmann::json::array()).ok());
  EXPECT_FALSE(UpdaterConfig::from_json({{"pubkey", "k"}}).ok());
  EXPECT_FALSE(UpdaterConfig::from_json({{"endpoints", {"http://x/y"}}, {"pubkey", "k"}}).ok());
  EXPECT_FALSE(UpdaterConfig::from_json(
                   {{"endpoints", {"https://x/y"}}, {"pubkey", "k"}, {"windows", {{"installMode", "x"}}}})
                   .ok());
  EXPECT_TRUE(UpdaterConfig::from_json({{"endpoints", {"https://x/y"}}, {"pubkey", "k"}}).ok());
}

TEST(AppContextValues, Metadata) {
  const AppContext ctx = make_context();
  EXPECT_EQ(ctx.metadata.name, "Quillmote AI Assistant");
  // The version is parsed into numeric parts, and the empty pre-release and build parts add
  // nothing when printed.
  EXPECT_EQ(ctx.metadata.version.major, 0u);
  EXPECT_EQ(ctx.metadata.version.minor, 5u);
  EXPECT_EQ(ctx.metadata.version.patch, 6u);
  EXPECT_TRUE(ctx.metadata.version.pre_release.empty());
  EXPECT_TRUE(ctx.metadata.version.build.empty());
  EXPECT_EQ(ctx.metadata.version.to_string(), "0.5.6");
  EXPECT_EQ(ctx.metadata.authors, "Quillmote");
  EXPECT_EQ(ctx.metadata.description, "Quillmote Codex desktop launcher");
  EXPECT_EQ(ctx.metadata.package_name, "quillmote-ai-assistant");
}

TEST(AppContextValues, AssetTableMovesInUnchanged) {
  const auto owned = testing::page_table();
  const AppContext ctx = generate_context(owned.table);
  ASSERT_EQ(ctx.assets.asset_entries().size(), 3u);
  // Equal data() pointers show that the context shares the same compressed bytes as owned.table
  // rather than holding a separate buffer.
  EXPECT_EQ(ctx.assets.asset_entries()[0].compressed.data(),
            owned.table.asset_entries()[0].compressed.data());
  EXPECT_EQ(ctx.assets.find_asset("/index.html"), testing::kPageDocument);
}

TEST(AppContextValues, PermissionCheckerCarriesTheProgramGrants) {
  const AppContext ctx = make_context();
  // The two allow entries are event listen and unlisten, as ProgramPermissions in the permission
  // tests spells out.
  EXPECT_EQ(ctx.permissions.resolved().allow_list.size(), 2u);
  EXPECT_FALSE(ctx.permissions.catalog().manifests.empty());
}

TEST(AppContextValues, WindowIconIs32By32Rgba) {
  const AppContext ctx = make_context();
  ASSERT_NE(ctx.window_icon.rgba, nullptr);
  EXPECT_EQ(ctx.window_icon.width, 32u);
  EXPECT_EQ(ctx.window_icon.height, 32u);
  // Pointer equality shows that the context keeps the built-in pixel buffer's address, not a copy.
  EXPECT_EQ(ctx.window_icon.rgba, builtin_window_icon().rgba);  // referred to in place
}

struct VersionCase {
  const char* text;
  bool ok;
  // printed is only read when ok is true.
  const char* printed;
};
class Versions : public ::testing::TestWithParam<VersionCase> {};
TEST_P(Versions, ParseAndPrint) {
  const auto v = parse_semver(GetParam().text);
  ASSERT_EQ(v.has_value(), GetParam().ok) << GetParam().text;
  if (v.has_value()) {
    EXPECT_EQ(v->to_string(), GetParam().printed);
  }
}
// Rejected inputs are a leading zero, only two parts, a pre-release part with a leading zero, an
// empty pre-release after '-', a 'v' prefix, and a major number one past the largest 64-bit
// unsigned value.
INSTANTIATE_TEST_SUITE_P(Texts, Versions,
                         ::testing::Values(VersionCase{"0.5.6", true, "0.5.6"},
                                           VersionCase{"1.2.3-rc.1+b.7", true, "1.2.3-rc.1+b.7"},
                                           VersionCase{"01.2.3", false, ""}, VersionCase{"1.2", false, ""},
                                           VersionCase{"1.2.3-01", false, ""},
                                           VersionCase{"1.2.3-", false, ""}, VersionCase{"v1.2.3", false, ""},
                                           VersionCase{"18446744073709551616.0.0", false, ""}));

struct UrlCase {
  const char* text;
  bool ok;
  const char* printed;
};
class Urls : public ::testing::TestWithParam<UrlCase> {};
TEST_P(Urls, ParseAndPrint) {
  const auto u = parse_url(GetParam().text);
  ASSERT_EQ(u.ok(), GetParam().ok) << GetParam().text;
  if (u.ok()) {
    EXPECT_EQ(u->to_string(), GetParam().printed);
  }
}
// The scheme is lowercased, and a bare host gains a '/'. A port above 65535, an empty host, user
// info, a relative path, a fragment and a space in the path are all rejected. Braces in the path
// are kept as written.
INSTANTIATE_TEST_SUITE_P(
    Texts, Urls,
    ::testing::Values(UrlCase{"http://127.0.0.1:1420", true, "http://127.0.0.1:1420/"},
                      UrlCase{"https://update.example.com/updates/{{target}}-{{arch}}.json", true,
                              "https://update.example.com/updates/{{target}}-{{arch}}.json"},
                      UrlCase{"HTTPS://h:8443/p?q=1", true, "https://h:8443/p?q=1"},
                      UrlCase{"https://h:99999/", false, ""}, UrlCase{"https:///p", false, ""},
                      UrlCase{"https://u@h/", false, ""}, UrlCase{"/relative", false, ""},
                      UrlCase{"https://h/p#f", false, ""}, UrlCase{"https://h/a b", false, ""}));

}  // namespace
}  // namespace qm::context
