#pragma once
// The one temporary folder of the tests: private to its owner (on Linux memory-backed where
// /dev/shm exists, so that flushed writes cost nothing), removed with everything in it.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace qm::testing {

class TempDir {
 public:
  TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
#if defined(_WIN32)
    const fs::path base = fs::temp_directory_path();
#else
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
#endif
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = base / ("qm-test-" + std::to_string(random()) + std::to_string(random()));
      if (!fs::create_directory(candidate, ec)) continue;
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
#if defined(_WIN32)
      path_ = candidate;
#else
      // The temporary folder itself may sit below a link (e.g. /tmp on some systems).
      path_ = fs::canonical(candidate);
#endif
      return;
    }
    throw std::runtime_error("no temporary folder could be made");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qm::testing
