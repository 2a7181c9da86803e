// The executable's header settings and resources, read back from the built qm-agent.exe.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/win32_test_support.h"

namespace {

using namespace qm::win32_testing;

// The built executable's path comes from the QM_AGENT_EXE macro.
fs::path agent_path() { return fs::path(QM_AGENT_EXE); }

#pragma pack(push, 2)
// One entry of the group-icon resource. With 2-byte packing it is 1+1+1+1+2+2+4+2 = 14 bytes,
// matching the stored layout; default alignment would pad it to 16 and break the size and offset
// arithmetic below.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colors;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading as a data file and image resource maps the executable only so its resources can be
    // read; none of its code runs.
    module_ = LoadLibraryExW(agent_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << agent_path().string() << ": " << GetLastError();
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // Returns a copy of one resource's bytes, or an empty string when it is not found. The copy
  // stays valid after TearDown frees the module.
  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const void* data = LockResource(loaded);
    return std::string(static_cast<const char*>(data), SizeofResource(module_, found));
  }
  HMODULE module_ = nullptr;
};

TEST_F(ResourcesTest, IconGroupHoldsSixPngImagesInOrder) {
  const std::string group = resource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  // The group header is 6 bytes: two WORDs, then the image count at offset 4, read with memcpy
  // because the offset is unaligned.
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  // With six entries the resource must be exactly 6 + 6 × 14 = 90 bytes.
  ASSERT_EQ(group.size(), 6u + 6u * sizeof(GroupIconEntry));
  const int sizes[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    GroupIconEntry entry{};
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
    SCOPED_TRACE(sizes[i]);
    // The width and height bytes store 256 as 0, so 256 % 256 gives the expected 0, while 16 to 64
    // stay as they are.
    EXPECT_EQ(entry.width, sizes[i] % 256);
    EXPECT_EQ(entry.height, sizes[i] % 256);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_EQ(entry.id, i + 1);
    const std::string image = resource(MAKEINTRESOURCEW(3) /* RT_ICON */, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes);
    // 24 bytes cover the 8-byte PNG signature plus the first chunk's length and type. The image's
    // width and height follow as big-endian values at offsets 16 and 20.
    ASSERT_GE(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(image[at]) << 24) |
             (static_cast<unsigned char>(image[at + 1]) << 16) |
             (static_cast<unsigned char>(image[at + 2]) << 8) | static_cast<unsigned char>(image[at + 3]);
    };
    EXPECT_EQ(be32(16), sizes[i]);
    EXPECT_EQ(be32(20), sizes[i]);
  }
}

TEST_F(ResourcesTest, ManifestDependsOnCommonControls6) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24) /* RT_MANIFEST */, MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("type=\"win32\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
  EXPECT_EQ(manifest.find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifest.find("dpiAware"), std::string::npos);
}

TEST(VersionResourceTest, VersionInformation) {
  const std::wstring path = agent_path().wstring();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00060000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000005u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00060000u);
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

  struct Translation {
    WORD language;
    WORD code_page;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Exactly one translation pair: language 0 with code page 1200 (0x04b0). Together they form the
  // 000004b0 block name queried for the strings below.
  ASSERT_EQ(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0);
  EXPECT_EQ(translation->code_page, 1200);

  const std::pair<const wchar_t*, const wchar_t*> strings[] = {
      {L"FileVersion", L"0.5.6"},
      {L"ProductVersion", L"0.5.6"},
      {L"ProductName", L"Quillmote AI Assistant"},
      {L"FileDescription", L"Quillmote AI Assistant"},
      {L"CompanyName", L"quillmote"},
  };
  for (const auto& [name, expected] : strings) {
    wchar_t* value = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), expected);
  }
}

// Reads the headers straight from the file. e_lfanew gives the offset of the NT headers, which is
// bounds-checked before copying. The image must be x64, PE32+, a GUI program, and reserve 1048576
// bytes (1 MiB) for the main thread's stack.
TEST(ExecutableHeaderTest, GuiSubsystemAndOneMebibyteStack) {
  const std::string image = read_file(agent_path()).value_or("");
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, image.data(), sizeof(dos));
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  ASSERT_LE(static_cast<std::size_t>(dos.e_lfanew) + sizeof(nt), image.size());
  std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof(nt));
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  EXPECT_EQ(nt.OptionalHeader.SizeOfStackReserve, 1048576u);
}

}  // namespace
