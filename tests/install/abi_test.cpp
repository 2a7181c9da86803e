// Our declarations against the facts they encode: the ids of the parameterized interfaces
// follow from the Windows Runtime's rule, the table slots sit where the metadata puts them,
// and error codes are written as the program's messages need them.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "install/abi.h"
#include "install/winrt_error.h"

namespace qm::install {
namespace {

// SHA-1 (FIPS 180-4), enough for the id rule.
std::array<std::uint8_t, 20> sha1(const std::string& message) {
  // Starts from the SHA-1 initial values and pads a copy: a 0x80 byte, then zeros until the length
  // is 56 modulo 64, then the message length in bits as eight big-endian bytes. A 3-byte message
  // gives 4 bytes, padded to 56, plus 8, which makes one 64-byte chunk.
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string data = message;
  const std::uint64_t bits = static_cast<std::uint64_t>(message.size()) * 8;
  data += '\x80';
  while (data.size() % 64 != 56) data += '\0';
  for (int i = 7; i >= 0; --i) data += static_cast<char>((bits >> (i * 8)) & 0xFF);
  auto rotl = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (std::size_t chunk = 0; chunk < data.size(); chunk += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int b = 0; b < 4; ++b) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(data[chunk + i * 4 + b]);
    }
    // Expands the 16 big-endian words of the chunk to 80 by the rotate-left-by-1 recurrence.
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      // The 80 rounds fall into four groups of 20, each with its own mixing function and constant.
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  // Writes the five state words out big-endian: byte i is byte i % 4, counted from the top, of
  // word i / 4.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string guid_text(const abi::Guid& g) {
  // The text is 38 characters (two braces, 32 lowercase hex digits and four hyphens), so 40 bytes
  // leave room for the terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// The Windows Runtime's id of a parameterized interface instance from its signature.
abi::Guid parameterized_id(const std::string& signature) {
  const std::uint8_t ns[16] = {0x11, 0xF4, 0x7A, 0xD5, 0x7B, 0x73, 0x42, 0xC0,
                               0xAB, 0xAE, 0x87, 0x8B, 0x1E, 0x16, 0xAD, 0xEE};
  // Hashes the fixed 16-byte namespace followed by the signature text.
  auto hash = sha1(std::string(reinterpret_cast<const char*>(ns), 16) + signature);
  // Overwrites the version nibble of byte 6 with 5 and the top two bits of byte 8 with binary 10.
  // These are the version and variant fields of a name-based identifier.
  hash[6] = static_cast<std::uint8_t>((hash[6] & 0x0F) | 0x50);
  hash[8] = static_cast<std::uint8_t>((hash[8] & 0x3F) | 0x80);
  abi::Guid id{};
  // The first eight hash bytes are read big-endian into data1 to data3, and the last eight are
  // copied as they stand into data4.
  id.data1 = (std::uint32_t{hash[0]} << 24) | (std::uint32_t{hash[1]} << 16) | (std::uint32_t{hash[2]} << 8) | hash[3];
  id.data2 = static_cast<std::uint16_t>((hash[4] << 8) | hash[5]);
  id.data3 = static_cast<std::uint16_t>((hash[6] << 8) | hash[7]);
  std::memcpy(id.data4, &hash[8], 8);
  return id;
}

std::string runtime_class(const std::string& name, const abi::Guid& default_interface) {
  // The signature of a runtime class is its full name plus the text of its default interface id.
  return "rc(Microsoft.Management.Deployment." + name + ";" + guid_text(default_interface) + ")";
}

std::string pinterface(const abi::Guid& generic, const std::string& arguments) {
  return "pinterface(" + guid_text(generic) + ";" + arguments + ")";
}

TEST(ParameterizedIds, FollowTheRuntimeRule) {
  const std::string install_result = runtime_class("InstallResult", abi::kIidInstallResult);
  // The struct signature lists the enum with its underlying i4, followed by the member types u8,
  // u8, f8, f8.
  const std::string install_progress =
      "struct(Microsoft.Management.Deployment.InstallProgress;enum(Microsoft.Management.Deployment."
      "PackageInstallProgressState;i4);u8;u8;f8;f8)";
  struct Case {
    const char* name;
    std::string signature;
    abi::Guid declared;
  } cases[] = {
      {"ProgressHandler", pinterface(abi::kPiidAsyncOperationProgressHandler, install_result + ";" + install_progress),
       abi::kIidInstallProgressHandler},
      {"InstallOperation", pinterface(abi::kPiidAsyncOperationWithProgress, install_result + ";" + install_progress),
       abi::kIidInstallOperation},
      {"ConnectOperation", pinterface(abi::kPiidAsyncOperation, runtime_class("ConnectResult", abi::kIidConnectResult)),
       abi::kIidConnectOperation},
      {"FindOperation",
       pinterface(abi::kPiidAsyncOperation, runtime_class("FindPackagesResult", abi::kIidFindPackagesResult)),
       abi::kIidFindPackagesOperation},
      {"FilterVector", pinterface(abi::kPiidVector, runtime_class("PackageMatchFilter", abi::kIidPackageMatchFilter)),
       abi::kIidMatchFilterVector},
      {"MatchView", pinterface(abi::kPiidVectorView, runtime_class("MatchResult", abi::kIidMatchResult)),
       abi::kIidMatchResultView},
  };
  for (const Case& c : cases) {
    // Both ids go through guid_text, so a mismatch prints readable text and names the case.
    EXPECT_EQ(guid_text(parameterized_id(c.signature)), guid_text(c.declared)) << c.name;
  }
  // Pins one declared id to a literal text, independent of the hashing above.
  EXPECT_EQ(guid_text(abi::kIidInstallProgressHandler), "{dd4c40f3-4d78-5962-a75e-ad288b556a38}");
}

// A table slot's index: the member pointer of a virtual function holds 1 + the byte offset of
// its slot in the Itanium ABI (Linux); the Windows build checks the layout by running against
// the same fakes.
#if !defined(_WIN32)
template <typename Member>
std::size_t slot(Member member) {
  std::uintptr_t raw;
  // Reads only the first pointer-sized word of the member pointer. With 8-byte pointers, Release
  // at slot 2 reads 17, and (17 - 1) / 8 = 2.
  std::memcpy(&raw, &member, sizeof raw);
  return (raw - 1) / sizeof(void*);
}

TEST(TableSlots, FollowTheMetadataOrder) {
  // Slots 0 to 5 are taken by the Unknown and Inspectable methods, as GetTrustLevel at 5 shows, so
  // each interface's own methods count from 6 onward.
  EXPECT_EQ(slot(&abi::Unknown::Release), 2u);
  EXPECT_EQ(slot(&abi::Inspectable::GetTrustLevel), 5u);
  EXPECT_EQ(slot(&abi::PackageManager::GetLocalPackageCatalog), 6u + 2);
  EXPECT_EQ(slot(&abi::PackageManager::InstallPackageAsync), 6u + 5);
  EXPECT_EQ(slot(&abi::PackageCatalogReference::ConnectAsync), 6u + 2);
  EXPECT_EQ(slot(&abi::PackageCatalogReference3::put_AcceptSourceAgreements), 6u + 2);
  EXPECT_EQ(slot(&abi::PackageCatalog::FindPackagesAsync), 6u + 2);
  EXPECT_EQ(slot(&abi::PackageMatchFilter::put_Value), 6u + 5);
  EXPECT_EQ(slot(&abi::FindPackagesOptions::get_Filters), 6u + 1);
  EXPECT_EQ(slot(&abi::InstallOptions::put_AllowHashMismatch), 6u + 11);
  EXPECT_EQ(slot(&abi::InstallOptions::put_AdditionalPackageCatalogArguments), 6u + 17);
  EXPECT_EQ(slot(&abi::InstallOptions4::put_Force), 6u + 1);
  EXPECT_EQ(slot(&abi::InstallOptions5::put_AcceptPackageAgreements), 6u + 3);
  EXPECT_EQ(slot(&abi::InstallResult::get_ExtendedErrorCode), 6u + 3);
  EXPECT_EQ(slot(&abi::AsyncInfo::Cancel), 6u + 3);
  EXPECT_EQ(slot(&abi::InstallOperation::GetResults), 6u + 4);
  EXPECT_EQ(slot(&abi::ConnectOperation::GetResults), 6u + 2);
  EXPECT_EQ(slot(&abi::MatchFilterVector::Append), 6u + 7);
  EXPECT_EQ(slot(&abi::MatchResultView::get_Size), 6u + 1);
  // Invoke sits at 3, right after the three Unknown slots, with no Inspectable slots before it.
  EXPECT_EQ(slot(&abi::InstallProgressHandlerAbi::Invoke), 3u);
}
#endif

// The code is written as 0x plus eight zero-padded uppercase hex digits inside the full-width
// parentheses after the prefix. For example, 1 gives 0x00000001, and the lowercase input
// 0x8a15000f comes out as 0x8A15000F.
TEST(WinrtErrorMessage, WritesEightUpperCaseDigits) {
  struct Case {
    abi::HResult code;
    const char* text;
  } cases[] = {{abi::kPointer, "无法开始安装（0x80004003）。"},
               {1, "无法开始安装（0x00000001）。"},
               {0, "无法开始安装（0x00000000）。"},
               {static_cast<abi::HResult>(0x8a15000fu), "无法开始安装（0x8A15000F）。"}};
  for (const Case& c : cases) EXPECT_EQ(winrt_error_message("无法开始安装", c.code), c.text);
}

}  // namespace
}  // namespace qm::install
