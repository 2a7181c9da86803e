/*
 * Decides whether a page call may run. check passes the program's own commands and the exempt
 * channel fetch, then lets any matching deny grant refuse before collecting matching allow grants.
 * A grant matches when the caller's kind and address fit and a webview or window label matches one
 * of its patterns. The file also builds the frame's fixed manifest catalog and the program's two
 * grants.
 */
#include "context/permissions.h"

#include <stdexcept>

namespace qm::context {
namespace {

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
  if (grant.caller.kind == CallerGrant::Kind::kLocal) {
    if (!origin.local) return false;
  } else {
    // A remote grant without an address pattern matches no caller.
    if (origin.local || !grant.caller.url_pattern || !grant.caller.url_pattern->matches(origin.url))
      return false;
  }
  // Webview patterns are tried before window patterns and either suffices; a grant with no
  // patterns never matches.
  for (const auto& p : grant.webview_patterns)
    if (p.matches(origin.webview_label)) return true;
  for (const auto& p : grant.window_patterns)
    if (p.matches(origin.window_label)) return true;
  return false;
}

GlobPattern compile_or_throw(std::string_view pattern) {
  auto compiled = GlobPattern::compile(pattern);
  if (!compiled)
    throw std::runtime_error("invalid window pattern \"" + std::string(pattern) + "\": " + compiled.error().text);
  return std::move(compiled).value();
}

}  // namespace

CheckResult PermissionChecker::check(std::string_view command, const CallOrigin& origin) const {
  CheckResult result;
  const bool frame_command = command.substr(0, kFrameCommandMarker.size()) == kFrameCommandMarker;
  if (!frame_command && !resolved_.checks_own_commands) {
    result.outcome = CheckResult::Outcome::kOwnCommand;
    return result;
  }
  if (command == kChannelFetchCommand) {
    result.outcome = CheckResult::Outcome::kExempt;
    return result;
  }
  const std::string id(command);
  // A deny match returns the default result, kRefused with no grants, before the allow list is
  // read, so a deny wins over any allow for the same caller.
  if (const auto denied = resolved_.deny_list.find(id); denied != resolved_.deny_list.end()) {
    for (const auto& grant : denied->second)
      if (grant_matches(grant, origin)) return result;  // refused
  }
  const auto allowed = resolved_.allow_list.find(id);
  if (allowed == resolved_.allow_list.end()) return result;
  for (const auto& grant : allowed->second)
    if (grant_matches(grant, origin)) result.grants.push_back(&grant);
  if (!result.grants.empty())
    result.outcome = frame_command ? CheckResult::Outcome::kAllowed : CheckResult::Outcome::kOwnCommand;
  return result;
}

PermissionCatalog frame_permission_catalog() {
  struct Group {
    const char* name;
    std::vector<const char*> commands;
    std::vector<const char*> defaults;
  };
  const std::vector<Group> groups{
      {"app",
       {"version", "name", "identifier", "show", "hide", "exit", "restart"},
       {"version", "name", "identifier"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {"listen", "unlisten", "emit", "emit_to"}},
      {"image",
       {"new", "from_bytes", "from_path", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "popup", "set_as_window_menu"},
       {"new", "append"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"resources", {"close"}, {"close"}},
      {"tray", {"new", "set_icon", "set_tooltip", "set_visible"}, {"new"}},
      {"webview",
       {"create_webview", "get_all_webviews", "set_webview_size", "set_webview_position", "print"},
       {"get_all_webviews"}},
      {"window",
       {"create", "get_all_windows", "set_title", "set_size", "set_position", "set_min_size", "close",
        "destroy", "minimize", "maximize", "show", "hide", "set_focus", "set_icon"},
       {"get_all_windows"}},
  };
  PermissionCatalog catalog;
  PermissionManifest core{"core", {}, {}};
  // Each command gives an "allow-" and a "deny-" identifier, and defaults list only "allow-" ones:
  // group "tray" has default set "allow-new".
  const auto add_group = [&](const std::string& name, const std::vector<const char*>& commands,
                             const std::vector<const char*>& defaults) {
    PermissionManifest m{name, {}, {}};
    for (const char* c : commands) {
      m.permissions.push_back(std::string("allow-") + c);
      m.permissions.push_back(std::string("deny-") + c);
    }
    for (const char* c : defaults) m.default_set.push_back(std::string("allow-") + c);
    catalog.manifests.push_back(std::move(m));
  };
  for (const auto& g : groups) {
    add_group(std::string("core:") + g.name, g.commands, g.defaults);
    core.default_set.push_back(std::string("core:") + g.name + ":default");
  }
  add_group("updater", {"check", "download", "install", "download_and_install"},
            {"check", "download", "install", "download_and_install"});
  // Core goes first, then the nine "core:" groups in table order, then "updater", which the core
  // default set does not name; 11 manifests in all.
  catalog.manifests.insert(catalog.manifests.begin(), std::move(core));
  return catalog;
}

ResolvedPermissions program_permissions() {
  const auto local_main_grant = [] {
    CommandGrant grant;
    grant.caller.kind = CallerGrant::Kind::kLocal;
    // "main" has no wildcard, so only a window labelled exactly "main" matches; webview patterns
    // stay empty, so the webview label plays no part.
    grant.window_patterns.push_back(compile_or_throw("main"));
    return grant;
  };
  ResolvedPermissions resolved;
  resolved.allow_list[std::string(kListenCommand)].push_back(local_main_grant());
  resolved.allow_list[std::string(kUnlistenCommand)].push_back(local_main_grant());
  return resolved;
}

}  // namespace qm::context
