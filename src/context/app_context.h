#pragma once
// The fixed application context that the frame consumes: identity, the one window,
// the page's policy, the updater's settings, the window icon, the page assets and
// the page's granted permissions. Built once before the frame exists; read-only after.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/builtins.h"
#include "common/semver.h"
#include "context/asset_table.h"
#include "context/permissions.h"
#include "context/url.h"
#include "context/window_icon.h"

namespace qm::context {

inline constexpr std::string_view kProductName = "Quillmote AI Assistant";
inline constexpr std::string_view kVersionText = builtins::version;
inline constexpr std::string_view kIdentifier = "com.quillmote.ai-assistant";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' asset: http://asset.localhost "
    "data:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'";

// One window of the frame. Sizes are logical pixels.
struct WindowSettings {
  std::string label;
  bool create = true;
  std::string url;  // application path of the start page
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false, content_protected = false,
       visible_on_all_workspaces = false;
  bool use_https_scheme = false;
  bool drag_drop_enabled = true;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false,
       javascript_disabled = false;
  bool general_autofill_enabled = true;
  std::string scroll_bar_style = "default";
  std::optional<std::string> data_directory;  // none: named after the identifier
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool disable_csp_modification = false;  // the frame may add the assets' sources
  std::vector<std::string> capabilities;  // none: the grants come compiled
  std::vector<std::pair<std::string, std::string>> headers;
};

// Three switches of the frame's application block; all off in this program.
struct AppSwitches {
  bool global_script_api = false;
  bool private_platform_api = false;
  bool desktop_application_id = false;
};

struct BuildSettings {
  Url dev_url;
  std::string frontend_dist;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::optional<std::string> webview_fixed_runtime_path;
};

struct UpdaterConfig {
  std::vector<Url> endpoints;
  std::string pubkey;
  std::string windows_install_mode;

  // {"endpoints": [...], "pubkey": "...", "windows": {"installMode": "..."}}
  nlohmann::json to_json() const;
  // Reads the object back; every key required, endpoints must be https URLs.
  static Result<UpdaterConfig, Diagnostic> from_json(const nlohmann::json& value);
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool tray_icon = false;
  AppSwitches switches;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct AppMetadata {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  WindowIcon window_icon;
  AppMetadata metadata;
  PermissionChecker permissions;
};

namespace detail {

// The updater's settings: endpoint on the maker's update host, the built-in key.
UpdaterConfig builtin_updater_config();

}  // namespace detail

// Builds every value of the context; the asset table is moved in unchanged.
// Throws only when a built-in value does not parse.
AppContext generate_context(AssetTable assets);
// The context builder's entry; does nothing but call generate_context.
inline AppContext build_context(AssetTable assets) { return generate_context(std::move(assets)); }

}  // namespace qm::context
