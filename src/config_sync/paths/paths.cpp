/*
 * Guards access to configuration files. Every path is checked before use: it must be absolute and
 * free of NUL bytes, and neither it nor any ancestor may be a link. Reads go through a whole-file
 * read capped at 8 MiB, and each status maps to a user-facing message; a missing file reads as no
 * content, or as an empty object for JSON. Writes create a temporary file in the target's folder,
 * write and sync it, then rename it over the target. The Codex home comes from CODEX_HOME or the
 * default folder, is checked against CC Switch's settings, and is then validated.
 */
#include "config_sync/paths/paths.h"

#include <string>

#include "config_sync/json/json_text.h"
#include "config_sync/paths/paths_detail.h"
#include "platform/files/files.h"
#include "platform/files/path_rules.h"
#include "platform/files/path_text.h"

namespace qm::config_sync {
namespace {

namespace files = qm::platform::files;
namespace rules = qm::platform::files::native_path;

Error message(std::string_view text) { return fail(std::string(text)); }

constexpr int kTempNameAttempts = 64;

}  // namespace

Result<void> validate_config_path(const std::filesystem::path& path) {
  const std::string text = platform::files::path_to_utf8(path);
  if (!rules::is_absolute(text)) return message(kNotAbsoluteText);
  // The system calls would see the path cut short at a NUL; such a path cannot be looked at.
  if (text.find('\0') != std::string::npos) return message(kCannotCheckPathText);
  std::optional<std::string> current = rules::normalized(text);
  // The walk goes from the path itself up through each parent until rules::parent yields none. A
  // missing component passes, since it may be created later; a link anywhere or a failed probe
  // stops the check.
  while (current) {
    switch (files::probe_entry_no_follow(platform::files::utf8_to_path(*current))) {
      case files::EntryProbe::kLink:
        return message(kLinkInPathText);
      case files::EntryProbe::kFailed:
        return message(kCannotCheckPathText);
      case files::EntryProbe::kMissing:
      case files::EntryProbe::kPresent:
        break;
    }
    current = rules::parent(*current);
  }
  return {};
}

Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path) {
  QM_TRY(validate_config_path(path));
  files::ReadResult read = files::read_whole_file(path, kReadLimitBytes);
  switch (read.status) {
    case files::ReadStatus::kOk:
      return std::optional<std::string>(std::move(read.bytes));
    case files::ReadStatus::kNotFound:
      return std::optional<std::string>();
    case files::ReadStatus::kNotRegularOrTooLarge:
      return message(kNotRegularText);
    case files::ReadStatus::kFailed:
      break;
  }
  return message(kCannotReadText);
}

Result<nlohmann::json> read_json_object(const std::filesystem::path& path) {
  QM_TRY_ASSIGN(const std::optional<std::string> bytes, read_existing_file(path));
  // No file means an empty object, so callers can add members and write it out as a new file.
  if (!bytes) return nlohmann::json::object();
  std::optional<nlohmann::json> value = parse_json_text(*bytes);
  if (!value) return message(kDamagedJsonText);
  // Valid JSON of another kind, such as an array, gets its own message.
  if (!value->is_object()) return message(kNotJsonObjectText);
  return std::move(*value);
}

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  QM_TRY(validate_config_path(target));
  const std::string target_text = rules::normalized(platform::files::path_to_utf8(target));
  const std::optional<std::string> parent = rules::parent(target_text);
  if (!parent) return message(kInvalidPathText);
  const std::filesystem::path folder = platform::files::utf8_to_path(*parent);
  if (!files::create_directories(folder)) return message(kCannotCreateDirText);

  files::NewFile temp;
  std::filesystem::path temp_path;
  const files::CreateStatus created =
      files::create_temporary_file(folder, kTempNameAttempts, temp, temp_path);
  // Up to 64 names are tried, and the temporary file sits in the target's own folder, so the final
  // rename stays within one directory.
  if (created != files::CreateStatus::kCreated) return message(kCannotCreateTempText);

  // The temporary file is synced before the rename, so the rename never installs bytes that are
  // not yet on disk. On a failed write or rename, the temporary file is closed and removed,
  // leaving the target untouched.
  if (!temp.write_all(bytes) || !temp.sync()) {
    temp.close();
    files::remove_file(temp_path);
    return message(kCannotWriteTempText);
  }
  if (!files::rename_replace(temp_path, platform::files::utf8_to_path(target_text))) {
    temp.close();
    files::remove_file(temp_path);
    return message(kCannotReplaceText);
  }
  // The new file is in place; a failure to make the folder entry durable changes nothing the
  // caller could act on, so it is not reported.
  files::sync_directory(folder);
  temp.close();
  return {};
}

namespace detail {

Result<std::filesystem::path> resolve_codex_home(const std::filesystem::path& home,
                                                 const std::optional<std::string>& codex_home_variable) {
  const std::filesystem::path codex_home =
      codex_home_variable ? platform::files::utf8_to_path(*codex_home_variable) : home / ".codex";
  QM_TRY_ASSIGN(const nlohmann::json settings, read_json_object(home / ".cc-switch" / "settings.json"));
  // A missing, non-string or empty codexConfigDir imposes nothing. Otherwise it must name the same
  // folder: for example, CODEX_HOME set to /h/x with codexConfigDir /h/.codex is refused.
  if (auto it = settings.find("codexConfigDir"); it != settings.end() && it->is_string()) {
    const auto& configured = it->get_ref<const std::string&>();
    if (!configured.empty() && !rules::same_path(configured, platform::files::path_to_utf8(codex_home))) {
      return message(kOtherCodexDirText);
    }
  }
  // The path is validated after the settings check, so a settings conflict is reported ahead of a
  // path problem.
  QM_TRY(validate_config_path(codex_home));
  return codex_home;
}

}  // namespace detail

Result<std::filesystem::path> resolve_codex_home(const std::filesystem::path& home) {
  std::optional<std::string> variable = files::environment_variable("CODEX_HOME");
  // A value that is set but does not convert (on Windows, an unpaired surrogate) names a folder
  // that cannot be looked at; it must not be taken for an unset variable.
  if (!variable && files::environment_variable_set("CODEX_HOME")) return message(kCannotCheckPathText);
  return detail::resolve_codex_home(home, variable);
}

}  // namespace qm::config_sync
