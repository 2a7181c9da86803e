/*
 * Builds the fixed application context from values compiled into the program, and converts updater
 * settings to and from JSON. generate_context fills the config from the header's constants and the
 * main window's settings and stores the built-in updater settings as JSON under "updater". It then
 * moves these, the asset table, the window icon, the metadata and a permission checker into the
 * AppContext. parsed_or_throw and version_or_throw turn a failed parse of a built-in value into
 * std::runtime_error, carrying the diagnostic text or the version text.
 */
#include "context/app_context.h"

#include <stdexcept>

#include "qm/builtins.h"

namespace qm::context {
namespace {

template <typename T>
T parsed_or_throw(Result<T, Diagnostic> result, std::string_view what) {
  if (!result)
    throw std::runtime_error("built-in " + std::string(what) + " does not parse: " + result.error().text);
  return std::move(result).value();
}

SemVer version_or_throw(std::string_view text) {
  std::optional<SemVer> version = parse_semver(text);
  if (!version) throw std::runtime_error("built-in version does not parse: " + std::string(text));
  return std::move(*version);
}

// The one window, created at start and centred at 520 by 480. Its minimum height of 470 is just
// under the starting height.
WindowSettings main_window() {
  WindowSettings w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.title = "QM Agent";
  w.width = 520;
  w.height = 480;
  w.min_width = 440;
  w.min_height = 470;
  w.center = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.decorations = w.shadow = true;
  w.visible = w.focus = w.focusable = true;
  w.use_https_scheme = false;
  w.drag_drop_enabled = true;
  w.general_autofill_enabled = true;
  w.scroll_bar_style = "default";
  return w;
}

}  // namespace

nlohmann::json UpdaterConfig::to_json() const {
  nlohmann::json endpoints_json = nlohmann::json::array();
  // Endpoints are written in their text form, the form from_json reads back with parse_url.
  for (const auto& url : endpoints) endpoints_json.push_back(url.to_string());
  return nlohmann::json{{"endpoints", std::move(endpoints_json)},
                        {"pubkey", pubkey},
                        {"windows", nlohmann::json{{"installMode", windows_install_mode}}}};
}

Result<UpdaterConfig, Diagnostic> UpdaterConfig::from_json(const nlohmann::json& value) {
  // The first problem found returns its diagnostic and the partly filled config is discarded.
  if (!value.is_object()) return diagnose("updater settings must be an object");
  UpdaterConfig config;
  const auto endpoints = value.find("endpoints");
  if (endpoints == value.end() || !endpoints->is_array()) return diagnose("updater settings lack \"endpoints\"");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return diagnose("updater endpoint is not a text");
    auto url = parse_url(e.get<std::string>());
    if (!url) return diagnose("updater endpoint is not a URL: " + url.error().text);
    // A single endpoint that is not https rejects the whole object.
    if (url->scheme != "https") return diagnose("updater endpoint must use https");
    config.endpoints.push_back(std::move(url).value());
  }
  const auto pubkey = value.find("pubkey");
  if (pubkey == value.end() || !pubkey->is_string()) return diagnose("updater settings lack \"pubkey\"");
  config.pubkey = pubkey->get<std::string>();
  // "passive" applies when "windows" or its "installMode" is absent. Other keys are ignored.
  config.windows_install_mode = "passive";
  if (const auto windows = value.find("windows"); windows != value.end()) {
    if (!windows->is_object()) return diagnose("updater \"windows\" must be an object");
    if (const auto mode = windows->find("installMode"); mode != windows->end()) {
      if (!mode->is_string()) return diagnose("updater install mode must be a text");
      const auto text = mode->get<std::string>();
      // Only these three modes are accepted, so an unknown mode fails instead of falling back to
      // the default.
      if (text != "passive" && text != "basicUi" && text != "quiet")
        return diagnose("unknown updater install mode");
      config.windows_install_mode = text;
    }
  }
  return config;
}

namespace detail {

UpdaterConfig builtin_updater_config() {
  UpdaterConfig config;
  // The endpoint uses https, which from_json requires of every endpoint, so the built-in settings
  // pass when read back.
  config.endpoints.push_back(parsed_or_throw(
      parse_url("https://" + std::string(qm::builtins::update_host) + "/updates/{{target}}-{{arch}}.json"),
      "update endpoint"));
  config.pubkey = std::string(qm::builtins::update_pubkey);
  config.windows_install_mode = "passive";
  return config;
}

}  // namespace detail

AppContext generate_context(AssetTable assets) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(kVersionText);
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.security.csp = std::string(kContentSecurityPolicy);
  // The development server sits on the loopback address, port 1420.
  config.build.dev_url = parsed_or_throw(parse_url("http://127.0.0.1:1420"), "development server address");
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/icon.ico"};
  // Stored in the JSON shape that UpdaterConfig::from_json accepts.
  config.plugins.emplace("updater", detail::builtin_updater_config().to_json());

  // config.version keeps the version text, while the metadata holds it parsed. A version text that
  // is not a valid SemVer throws here.
  AppMetadata metadata{std::string(kProductName), version_or_throw(kVersionText),
                       "Quillmote", "Quillmote Codex desktop launcher", "quillmote-ai-assistant"};
  PermissionChecker checker(frame_permission_catalog(), program_permissions());
  return AppContext{std::move(config), std::move(assets), builtin_window_icon(), std::move(metadata),
                    std::move(checker)};
}

}  // namespace qm::context
