#pragma once
// Finding the Codex home and touching configuration files safely: absolute paths only, never
// through a link, reads under a size limit, writes through a temporary file and one rename.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace qm::config_sync {

inline constexpr std::uint64_t kReadLimitBytes = 8'388'608;

inline constexpr std::string_view kNotAbsoluteText = "配置目录必须是绝对路径。";
inline constexpr std::string_view kLinkInPathText = "配置路径包含链接，请使用普通本地目录。";
inline constexpr std::string_view kCannotCheckPathText = "无法检查配置目录权限。";
inline constexpr std::string_view kCannotReadText = "无法读取已有配置。";
inline constexpr std::string_view kNotRegularText = "配置文件过大或不是普通文件。";
inline constexpr std::string_view kDamagedJsonText = "已有 JSON 配置损坏，请先修复。";
inline constexpr std::string_view kNotJsonObjectText = "已有 JSON 配置格式不正确。";
inline constexpr std::string_view kInvalidPathText = "无效的配置路径。";
inline constexpr std::string_view kCannotCreateDirText = "无法创建配置目录。";
inline constexpr std::string_view kCannotCreateTempText = "无法创建配置暂存文件。";
inline constexpr std::string_view kCannotWriteTempText = "无法保存配置暂存文件。";
inline constexpr std::string_view kCannotReplaceText = "无法替换配置文件，请关闭正在使用配置的软件。";
inline constexpr std::string_view kOtherCodexDirText =
    "CC Switch 使用了其他 Codex 配置目录，请先将它与 Codex 桌面版的目录统一。";

// The Codex home: CODEX_HOME exactly as set (also when empty), else home joined with ".codex";
// refused when CC Switch's settings name another Codex directory or the path is unsafe, and
// with kCannotCheckPathText when CODEX_HOME is set to a value that does not convert to text.
Result<std::filesystem::path> resolve_codex_home(const std::filesystem::path& home);

// Success when the path is absolute and neither it nor any existing ancestor is a link.
Result<void> validate_config_path(const std::filesystem::path& path);

// The file's bytes unchanged; none when it does not exist.
Result<std::optional<std::string>> read_existing_file(const std::filesystem::path& path);

// The JSON object the file holds, every member kept; an empty object when there is no file.
Result<nlohmann::json> read_json_object(const std::filesystem::path& path);

// Replaces the file with `bytes` through a new temporary file in the same folder and one rename.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace qm::config_sync
