/*
 * Turns a verified package into a running installer. The package kind comes from its first bytes.
 * A zip is unpacked into a fresh owner-only work folder and the first .exe or .msi directly inside
 * it is used; a bare installer is written there under a name built from the app name and version.
 * The frame's clean-up then runs, the installer is started through the shell, and the process
 * exits. The work folder is removed on every failure and kept only once the installer has started.
 */
#include "updates/package_install.h"

#include <memory>
#include <system_error>

#include <sodium.h>

#include "platform/environment/environment.h"
#include "platform/files/files.h"
#include "platform/files/path_text.h"
#include "updates/zip_extract.h"

namespace qm::updates {
namespace fs = std::filesystem;
namespace {

bool starts_with_bytes(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() && data.substr(0, prefix.size()) == prefix;
}

constexpr auto kOwnerOnly = fs::perms::owner_all;

// A new folder of our own in the temporary directory; removed again unless kept.
class WorkFolder {
 public:
  static std::optional<WorkFolder> create(const fs::path& parent, const std::string& prefix) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (sodium_init() < 0) return std::nullopt;
    // Each name gets six characters drawn from 62; a name that is already taken is retried, up to
    // 16 times, while any other error ends the attempt.
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 6; ++i) name += kChars[randombytes_uniform(sizeof kChars - 1)];
      std::error_code ec;
      fs::path path = parent / platform::files::utf8_to_path(name);
      if (fs::create_directory(path, ec)) {
        // The folder is narrowed to its owner right after creation; a failure here is ignored and
        // the folder is still used.
        fs::permissions(path, kOwnerOnly, fs::perm_options::replace, ec);
        return WorkFolder(path);
      }
      if (ec && ec != std::errc::file_exists) return std::nullopt;
    }
    return std::nullopt;
  }
  // The moved-from folder is marked as kept, so its destructor does not remove the directory the
  // new owner now holds.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)), keep_(other.keep_) {
    other.keep_ = true;
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (keep_) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void keep() { keep_ = true; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  bool keep_ = false;
};

bool write_file(const fs::path& path, std::string_view bytes) {
  // A new file only: a name already taken in the work folder is never written through.
  platform::files::NewFile out;
  if (platform::files::NewFile::create_exclusive(path, out) != platform::files::CreateStatus::kCreated ||
      !out.write_all(bytes))
    return false;
  // The file is closed before its permissions change, and a failed permission change fails the
  // whole write.
  out.close();
  // Installers are started as programs; only the owner may touch them.
  std::error_code ec;
  fs::permissions(path, kOwnerOnly, fs::perm_options::replace, ec);
  return !ec;
}

// The first file directly in `dir`, in listing order, named "*.exe" or "*.msi".
std::optional<std::pair<fs::path, InstallerKind>> find_installer(const fs::path& dir) {
  std::error_code ec;
  // An error ends the listing without a result; only entries directly in dir are looked at, not
  // subfolders.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto ext = it->path().extension();
    if (ext == ".exe") return std::make_pair(it->path(), InstallerKind::kNsis);
    if (ext == ".msi") return std::make_pair(it->path(), InstallerKind::kMsi);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackageKind> detect_package_kind(std::string_view p) {
  using namespace std::string_view_literals;
  // The zip signatures are tested first; a package matching none of the prefixes gets no kind and
  // is not installed.
  if (starts_with_bytes(p, "PK\x03\x04"sv) || starts_with_bytes(p, "PK\x05\x06"sv) ||
      starts_with_bytes(p, "PK\x07\x08"sv) || starts_with_bytes(p, "PK00PK\x03\x04"sv))
    return PackageKind::kZip;
  if (starts_with_bytes(p, "MZ"sv)) return PackageKind::kNsis;
  if (starts_with_bytes(p, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::kMsi;
  return std::nullopt;
}

PackageInstallDeps PackageInstallDeps::system() {
  PackageInstallDeps env;
  env.shell = &platform::shell::system_shell();
  env.process_arguments = platform::shell::current_process_arguments();
  // A value that is not valid text counts as unset.
  env.system_root = platform::environment::windows_directory();
  std::error_code ec;
  // On failure temp_dir stays empty, and install_update_package then refuses to run.
  env.temp_dir = fs::temp_directory_path(ec);
  env.exit_process = [](int code) { platform::shell::exit_process_now(code); };
  return env;
}

bool install_update_package(const AvailableUpdate& update, std::string_view package,
                            const UpdaterSettings& settings, platform::frame::AppHandle& app,
                            const PackageInstallDeps& env) {
  auto kind = detect_package_kind(package);
  if (!kind || env.temp_dir.empty() || env.shell == nullptr) return false;

  auto folder = WorkFolder::create(env.temp_dir, settings.app_name + "-" + update.version + "-updater-");
  if (!folder) return false;

  fs::path installer;
  InstallerKind installer_kind = InstallerKind::kNsis;
  if (*kind == PackageKind::kZip) {
    if (!extract_zip(package, folder->path())) return false;
    auto found = find_installer(folder->path());
    if (!found) return false;
    installer = found->first;
    installer_kind = found->second;
  } else {
    installer_kind = *kind == PackageKind::kMsi ? InstallerKind::kMsi : InstallerKind::kNsis;
    installer = folder->path() /
                platform::files::utf8_to_path(settings.app_name + "-" + update.version + "-installer" +
                                              (installer_kind == InstallerKind::kMsi ? ".msi" : ".exe"));
    if (!write_file(installer, package)) return false;
  }

  // The clean-up runs before the installer starts, so it has already run when starting the
  // installer fails and false is returned.
  app.cleanup_before_exit();
  InstallerCommand command =
      build_installer_command(installer_kind, platform::files::path_to_utf8(installer), settings.install_mode,
                              env.process_arguments, env.system_root);
  if (!env.shell->open(command.program, command.parameters)) return false;
  // The folder is marked as kept before exit_process is called, so it survives even when
  // exit_process returns, as it does in tests.
  folder->keep();  // the installer reads from it
  env.exit_process(0);
  return true;
}

}  // namespace qm::updates
