/*
 * Makes sure the embedded package manager metadata file is present in a given folder, writing it
 * once and never overwriting it. ensure_deployment_metadata probes the target without following
 * links. An existing entry is only checked by check_existing. A missing one is written to a fresh
 * temporary file, synced, and moved into place with a rename that refuses to replace. When that
 * rename finds the target already there, the temporary file is removed and the loop runs again, so
 * the other writer's file is checked instead. The rename comes from MetadataDeps so tests can
 * control its timing.
 */
#include "install/deployment_metadata.h"
#include "install/deployment_metadata_detail.h"

#include <string>

#include "platform/files/files.h"

namespace qm::embedded {
std::string_view deployment_metadata();
}

namespace qm::install {

namespace {

namespace files = platform::files;

constexpr std::string_view kCheckFailed = "无法检查 QM 安装组件，请检查 QM 所在文件夹的权限。";
constexpr std::string_view kMismatch = "QM 安装组件不匹配，请重新安装 QM，或将独立 EXE 放入空文件夹后重试。";
constexpr std::string_view kReadFailed = "无法读取 QM 安装组件，请重新安装 QM。";
constexpr std::string_view kPrepareFailed =
    "无法准备 QM 安装组件，请将独立 EXE 移到可写文件夹，或重新安装 QM。";
constexpr std::string_view kSaveFailed = "无法保存 QM 安装组件，请检查可用空间。";
constexpr std::string_view kRenameFailed = "无法准备 QM 安装组件，请检查 QM 所在文件夹的权限。";

// How many fresh names are tried when a temporary name is taken already.
constexpr int kTemporaryNameAttempts = 16;

Error message(std::string_view text) { return fail(std::string(text)); }

// The target is there: it must be a plain file with exactly the embedded bytes.
Result<void> check_existing(const std::filesystem::path& target, files::EntryProbe probe) {
  if (probe == files::EntryProbe::kLink) return message(kMismatch);
  const files::FileInfo info = files::query_file(target);
  if (info.status != files::QueryStatus::kOk) return message(kCheckFailed);
  if (info.kind != files::FileKind::kRegular || info.size != kDeploymentMetadataSize)
    return message(kMismatch);
  const files::ReadResult read = files::read_whole_file(target, kDeploymentMetadataSize);
  if (read.status != files::ReadStatus::kOk) return message(kReadFailed);
  if (read.bytes != embedded_deployment_metadata()) return message(kMismatch);
  return {};
}

}  // namespace

std::string_view embedded_deployment_metadata() { return embedded::deployment_metadata(); }

MetadataDeps MetadataDeps::system() {
  return MetadataDeps{[](const std::filesystem::path& from, const std::filesystem::path& to) {
    return files::rename_no_replace(from, to);
  }};
}

Result<void> ensure_deployment_metadata(const std::filesystem::path& folder) {
  return ensure_deployment_metadata(folder, MetadataDeps::system());
}

Result<void> ensure_deployment_metadata(const std::filesystem::path& folder, const MetadataDeps& deps) {
  const std::filesystem::path target = folder / kDeploymentMetadataName;
  // The loop repeats only after kTargetExists, and each pass probes the target again.
  for (;;) {
    const files::EntryProbe probe = files::probe_entry_no_follow(target);
    if (probe == files::EntryProbe::kFailed) return message(kCheckFailed);
    if (probe != files::EntryProbe::kMissing) return check_existing(target, probe);

    std::filesystem::path temporary;
    files::NewFile file;
    const files::CreateStatus created =
        files::create_temporary_file(folder, kTemporaryNameAttempts, file, temporary);
    if (created != files::CreateStatus::kCreated) return message(kPrepareFailed);

    // The && skips sync when the write failed. sync flushes the bytes before the rename makes them
    // visible under the target name, and the file is closed before it is either removed or
    // renamed.
    const bool saved = file.write_all(embedded_deployment_metadata()) && file.sync();
    file.close();
    if (!saved) {
      files::remove_file(temporary);
      return message(kSaveFailed);
    }
    switch (deps.rename_no_replace(temporary, target)) {
      case files::RenameStatus::kRenamed:
        return {};
      case files::RenameStatus::kTargetExists:
        files::remove_file(temporary);
        continue;  // someone else wrote it first: check theirs
      case files::RenameStatus::kFailed:
        files::remove_file(temporary);
        return message(kRenameFailed);
    }
  }
}

}  // namespace qm::install
