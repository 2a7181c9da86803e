#pragma once
// The page's granted permissions and the frame's check of each page call.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/glob_pattern.h"

namespace qm::context {

// Frame commands carry this marker; the program's own commands never do.
inline constexpr std::string_view kFrameCommandMarker = "plugin:";
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";
// The frame's internal fetch of a message channel's data; exempt from the check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

struct CallerGrant {
  enum class Kind { kLocal, kRemote };
  Kind kind = Kind::kLocal;
  std::optional<GlobPattern> url_pattern;  // remote callers only
};

struct CommandGrant {
  CallerGrant caller;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope;
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>> allow_list;
  std::map<std::string, std::vector<CommandGrant>> deny_list;
  std::map<std::uint64_t, nlohmann::json> scopes_by_id;
  std::map<std::string, nlohmann::json> scopes_by_plugin;
  bool checks_own_commands = false;
};

// The frame's own permission manifests: one per command group plus the core set.
struct PermissionManifest {
  std::string name;
  std::vector<std::string> default_set;  // permission identifiers
  std::vector<std::string> permissions;  // "allow-<command>" and "deny-<command>"
};
struct PermissionCatalog {
  std::vector<PermissionManifest> manifests;
};

// Who makes a call: how the calling page was loaded and where it sits.
struct CallOrigin {
  bool local = false;  // the page comes from the program's own origin
  std::string url;     // the page's address
  std::string window_label;
  std::string webview_label;
};

struct CheckResult {
  enum class Outcome { kOwnCommand, kExempt, kAllowed, kRefused };
  Outcome outcome = Outcome::kRefused;
  std::vector<const CommandGrant*> grants;  // the matching grants when allowed
};

class PermissionChecker {
 public:
  PermissionChecker(PermissionCatalog catalog, ResolvedPermissions resolved)
      : catalog_(std::move(catalog)), resolved_(std::move(resolved)) {}

  CheckResult check(std::string_view command, const CallOrigin& origin) const;

  const PermissionCatalog& catalog() const { return catalog_; }
  const ResolvedPermissions& resolved() const { return resolved_; }

 private:
  PermissionCatalog catalog_;
  ResolvedPermissions resolved_;
};

// The frame's manifests (its own data; the program does not choose them).
PermissionCatalog frame_permission_catalog();
// The program's grants: listen and unlisten for the local page in window "main".
// Throws when a built-in pattern does not compile.
ResolvedPermissions program_permissions();

}  // namespace qm::context
