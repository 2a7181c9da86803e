#pragma once
// The pieces of the configuration sync that its tests look at on their own.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::config_sync::detail {

// One file the run replaces, with its complete new content.
struct SyncTarget {
  std::filesystem::path path;
  std::string bytes;
};

// What each target held before the run, in target order; none for a file that did not exist.
using PriorContents = std::vector<std::optional<std::string>>;

// The state file's record.
struct SyncState {
  std::string key_fingerprint;
};

// True at the first target whose prior content is none or differs from its new bytes.
bool targets_changed(const std::vector<SyncTarget>& targets, const PriorContents& prior);

// The JSON value a stored settings_config text holds; none when it is not JSON.
std::optional<nlohmann::json> parse_stored_settings_config(std::string_view text);

// The state record in the pretty JSON form.
std::string serialize_sync_state(const SyncState& state);

// The backup folder's name: decimal nanoseconds since 1970-01-01 UTC; none before 1970.
std::optional<std::string> backup_folder_name(std::chrono::system_clock::time_point time);

}  // namespace qm::config_sync::detail
