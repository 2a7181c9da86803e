// The metadata file beside the executable, on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "install/deployment_metadata.h"
#include "install/deployment_metadata_detail.h"
#include "support/file_bytes.h"
#include "test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/mount.h>
#endif

namespace qm::install {
namespace {

namespace fs = std::filesystem;

const std::string kMismatch = "QM 安装组件不匹配，请重新安装 QM，或将独立 EXE 放入空文件夹后重试。";

using qm::testing::read_bytes;
using qm::testing::write_bytes;

// Names in the folder other than the target.
std::vector<std::string> strays(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != kDeploymentMetadataName) names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(DeploymentMetadata, TheBuildCarriesTheFileSize) {
  EXPECT_EQ(embedded_deployment_metadata().size(), kDeploymentMetadataSize);
}

TEST(DeploymentMetadata, WritesAMissingFileAndAcceptsItAfterwards) {
  testing::TempDir folder;
  ASSERT_TRUE(ensure_deployment_metadata(folder.path()).ok());
  EXPECT_EQ(read_bytes(folder.path() / kDeploymentMetadataName), embedded_deployment_metadata());
  EXPECT_TRUE(strays(folder.path()).empty());
  const auto written = fs::last_write_time(folder.path() / kDeploymentMetadataName);
  ASSERT_TRUE(ensure_deployment_metadata(folder.path()).ok());
  EXPECT_EQ(fs::last_write_time(folder.path() / kDeploymentMetadataName), written);
}

struct Existing {
  const char* name;
  std::function<void(const fs::path& target)> make;
};

class ExistingTarget : public ::testing::TestWithParam<Existing> {};

TEST_P(ExistingTarget, IsReportedAndLeftAlone) {
  testing::TempDir folder;
  const fs::path target = folder.path() / kDeploymentMetadataName;
  GetParam().make(target);
  const bool is_folder = fs::is_directory(fs::symlink_status(target));
  const std::optional<std::string> before = is_folder ? std::nullopt : read_bytes(target);
  Result<void> result = ensure_deployment_metadata(folder.path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kMismatch);
  if (!is_folder) {
    EXPECT_EQ(read_bytes(target), before);
  }
  EXPECT_EQ(strays(folder.path()).size(), GetParam().name == std::string("LinkToACorrectFile") ? 1u : 0u);
}

std::vector<Existing> existing_cases() {
  std::vector<Existing> cases{
      {"OneByteDiffers",
       [](const fs::path& target) {
         std::string bytes(embedded_deployment_metadata());
         bytes[bytes.size() / 2] ^= 0x01;
         write_bytes(target, bytes);
       }},
      {"Shorter", [](const fs::path& target) { write_bytes(target, std::string(embedded_deployment_metadata().substr(1))); }},
      {"Longer", [](const fs::path& target) { write_bytes(target, std::string(embedded_deployment_metadata()) + "x"); }},
      {"Empty", [](const fs::path& target) { write_bytes(target, ""); }},
      {"Folder", [](const fs::path& target) { fs::create_directory(target); }},
  };
#if !defined(_WIN32)  // Wine does not report links as reparse points; real Windows does
  cases.push_back({"LinkToACorrectFile", [](const fs::path& target) {
                     const fs::path real = target.parent_path() / "real.winmd";
                     write_bytes(real, std::string(embedded_deployment_metadata()));
                     fs::create_symlink(real, target);
                   }});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExistingTarget, ::testing::ValuesIn(existing_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeploymentMetadata, TwoThreadsFindingItMissingLeaveOneFile) {
  for (int round = 0; round < 20; ++round) {
    testing::TempDir folder;
    Result<void> first, second;
    std::thread a([&] { first = ensure_deployment_metadata(folder.path()); });
    std::thread b([&] { second = ensure_deployment_metadata(folder.path()); });
    a.join();
    b.join();
    EXPECT_TRUE(first.ok());
    EXPECT_TRUE(second.ok());
    EXPECT_EQ(read_bytes(folder.path() / kDeploymentMetadataName), embedded_deployment_metadata());
    EXPECT_TRUE(strays(folder.path()).empty());
  }
}

// A target whose entry cannot be looked at, other than because it is missing: its folder's name
// is one the file system refuses (on Windows a name with "<", elsewhere one too long).
TEST(DeploymentMetadata, ATargetThatCannotBeCheckedIsReported) {
  testing::TempDir base;
#if defined(_WIN32)
  const fs::path folder = base.path() / "q<q";
#else
  const fs::path folder = base.path() / std::string(300, 'q');
#endif
  Result<void> result = ensure_deployment_metadata(folder);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法检查 QM 安装组件，请检查 QM 所在文件夹的权限。");
  EXPECT_TRUE(strays(base.path()).empty());
}

// Keeps every other opener from reading a file while its attributes stay readable: on Windows a
// handle that shares nothing; elsewhere a write lease, which makes an open that does not wait
// (as the reader's) fail at once.
class HeldFromReaders {
 public:
  explicit HeldFromReaders(const fs::path& path) {
#if defined(_WIN32)
    handle_ = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    held_ = handle_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    // The lease's break is announced with a signal that is ignored unless handled.
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETSIG, SIGURG) == 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
#endif
  }
  ~HeldFromReaders() {
#if defined(_WIN32)
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#else
    if (fd_ >= 0) {
      ::fcntl(fd_, F_SETLEASE, F_UNLCK);
      ::close(fd_);
    }
#endif
  }
  HeldFromReaders(const HeldFromReaders&) = delete;
  HeldFromReaders& operator=(const HeldFromReaders&) = delete;
  bool held() const { return held_; }

 private:
#if defined(_WIN32)
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool held_ = false;
};

TEST(DeploymentMetadata, ATargetOfTheRightSizeThatCannotBeReadIsReportedAndLeftAlone) {
  testing::TempDir folder;
  const fs::path target = folder.path() / kDeploymentMetadataName;
  write_bytes(target, std::string(embedded_deployment_metadata()));
  {
    HeldFromReaders held(target);
    ASSERT_TRUE(held.held());
    Result<void> result = ensure_deployment_metadata(folder.path());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "无法读取 QM 安装组件，请重新安装 QM。");
  }
  EXPECT_EQ(read_bytes(target), embedded_deployment_metadata());
  EXPECT_TRUE(strays(folder.path()).empty());
}

// A rename that fails for any other reason than an existing target: the temporary file goes,
// and no target is made.
TEST(DeploymentMetadata, ARenameThatFailsOtherwiseRemovesTheTemporaryFile) {
  testing::TempDir folder;
  int renames = 0;
  MetadataDeps deps{[&](const fs::path&, const fs::path&) {
    ++renames;
    return platform::files::RenameStatus::kFailed;
  }};
  Result<void> result = ensure_deployment_metadata(folder.path(), deps);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法准备 QM 安装组件，请检查 QM 所在文件夹的权限。");
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(strays(folder.path()).empty());
  EXPECT_FALSE(fs::exists(folder.path() / kDeploymentMetadataName));
}

// Another writer puts its file in place just before our rename, which then finds the target
// existing (183 on Windows): its file is checked, ours is deleted.
TEST(DeploymentMetadata, ARenameThatFindsAnotherWritersFileChecksThatFile) {
  struct Case {
    const char* name;
    bool others_differ;
  } cases[] = {{"Equal", false}, {"Different", true}};
  for (const Case& c : cases) {
    testing::TempDir folder;
    const fs::path target = folder.path() / kDeploymentMetadataName;
    std::vector<platform::files::RenameStatus> renames;
    MetadataDeps deps{[&](const fs::path& from, const fs::path& to) {
      std::string theirs(embedded_deployment_metadata());
      if (c.others_differ) theirs[0] ^= 0x01;
      write_bytes(to, theirs);
      renames.push_back(platform::files::rename_no_replace(from, to));
      return renames.back();
    }};
    Result<void> result = ensure_deployment_metadata(folder.path(), deps);
    EXPECT_THAT(renames, ::testing::ElementsAre(platform::files::RenameStatus::kTargetExists)) << c.name;
    if (c.others_differ) {
      EXPECT_EQ(result.error(), kMismatch) << c.name;
    } else {
      EXPECT_TRUE(result.ok()) << c.name;
    }
    EXPECT_TRUE(strays(folder.path()).empty()) << c.name;
  }
}

#if defined(__linux__)
// A small file system of its own: read-only, or too small for the file. Needs the right to
// mount (root); skipped without it.
class MountedFolder {
 public:
  MountedFolder(unsigned long flags, const char* options) {
    mounted_ = ::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, options) == 0;
  }
  ~MountedFolder() {
    if (mounted_) ::umount(folder_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return folder_.path(); }

 private:
  testing::TempDir folder_;
  bool mounted_ = false;
};

struct SmallFileSystem {
  const char* name;
  unsigned long flags;
  const char* options;
  const char* message;
};

class OnASmallFileSystem : public ::testing::TestWithParam<SmallFileSystem> {};

TEST_P(OnASmallFileSystem, FailsWithoutLeavingAFile) {
  MountedFolder folder(GetParam().flags, GetParam().options);
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount here";
  Result<void> result = ensure_deployment_metadata(folder.path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().message);
  EXPECT_TRUE(strays(folder.path()).empty());
  EXPECT_FALSE(fs::exists(folder.path() / kDeploymentMetadataName));
}

// Root ignores file modes, so a read-only mount stands for a folder without write permission.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnASmallFileSystem,
    ::testing::Values(SmallFileSystem{"ReadOnly", MS_RDONLY, "size=64k",
                                      "无法准备 QM 安装组件，请将独立 EXE 移到可写文件夹，或重新安装 QM。"},
                      SmallFileSystem{"Full", 0, "size=32k", "无法保存 QM 安装组件，请检查可用空间。"}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace qm::install
