// The entry names of a ZIP update package. The input is a list of entry names, one a line; they
// become a real archive that is installed into a folder of its own. Nothing may land outside that
// folder, every name the check accepts stays inside it by the path rules of both systems, and the
// installer that is started lies inside it.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "support/frame_doubles.h"
#include "updates/package_install.h"

namespace {

namespace fs = std::filesystem;
using qm::fuzz::require;
using namespace qm::updates;
using qm::platform::frame::testing::NullApp;

class RecordingShell : public qm::platform::shell::Shell {
 public:
  bool open(const std::string& program, const std::string& parameters) override {
    started.push_back(program + " " + parameters);
    return true;
  }
  std::vector<std::string> started;
};

// The fuzz run's own folder: the install folder lies inside; nothing else may appear next to it.
struct Folders {
  fs::path outer;
  fs::path inner;
};

const Folders& folders() {
  static const Folders f = [] {
    std::string tmpl = (fs::temp_directory_path() / "qm-zip-fuzz-XXXXXX").string();
    require(mkdtemp(tmpl.data()) != nullptr, "cannot create the fuzz folder");
    Folders made{tmpl, fs::path(tmpl) / "a" / "b" / "install"};
    fs::create_directories(made.inner);
    return made;
  }();
  return f;
}

struct SourceFree {
  void operator()(zip_source_t* s) const { zip_source_free(s); }
};

// An archive with one small file (or folder, for a name ending in "/") per name.
std::optional<std::string> build_archive(const std::vector<std::string>& names) {
  zip_error_t error;
  zip_error_init(&error);
  std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  zip_error_fini(&error);
  if (!buffer) return std::nullopt;
  zip_source_keep(buffer.get());
  zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer.get());  // drops the extra reference
    return std::nullopt;
  }
  for (const std::string& name : names) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    zip_source_t* content = zip_source_buffer(archive, "x", 1, 0);
    if (content != nullptr && zip_file_add(archive, name.c_str(), content, ZIP_FL_ENC_RAW) < 0)
      zip_source_free(content);
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return std::nullopt;
  }
  zip_stat_t stat;
  if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) return std::nullopt;
  std::string bytes(stat.size, '\0');
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (read != static_cast<zip_int64_t>(bytes.size())) return std::nullopt;
  return bytes;
}

bool inside(const fs::path& base, const fs::path& path) {
  const fs::path normal = path.lexically_normal();
  auto b = base.begin();
  auto p = normal.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == normal.end() || *p != *b) return false;
  }
  return p != normal.end();
}

// Accepted names stay inside by POSIX rules and by Windows rules (backslash, drive letters).
void check_name(const std::string& name) {
  if (!is_safe_entry_name(name)) return;
  require(inside(folders().inner, folders().inner / name), "accepted a name that leaves the folder");
  require(name.find_first_of("\\:") == std::string::npos && name.find('\0') == std::string::npos,
          "accepted a name that leaves the folder on Windows");
}

// Nothing but the install folder's own chain next to it.
void require_nothing_outside() {
  const fs::path& inner = folders().inner;
  for (const auto& entry : fs::recursive_directory_iterator(folders().outer)) {
    const bool on_the_chain = entry.path() == inner || inside(entry.path(), inner);
    require(on_the_chain || inside(inner, entry.path()), "an entry landed outside its folder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= input.size() && names.size() < 64;) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    names.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& name : names) check_name(name);

  const auto package = build_archive(names);
  if (!package) return 0;
  RecordingShell shell;
  NullApp app;
  PackageInstallDeps env;
  env.shell = &shell;
  env.temp_dir = folders().inner;
  env.exit_process = [](int) {};
  AvailableUpdate update;
  update.version = "0.6.0";
  UpdaterSettings settings;
  settings.app_name = "QM";
  (void)install_update_package(update, *package, settings, app, env);

  require_nothing_outside();
  // The installer itself, or msiexec with it as the package: its path names the install folder.
  for (const std::string& command : shell.started) {
    require(command.find(folders().inner.string() + "/") != std::string::npos,
            "an installer outside the install folder was started");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folders().inner)) fs::remove_all(entry.path(), ec);
  return 0;
}
