// The key's credential through the real Credential Manager (CredWriteW / CredReadW). Each test
// run has a fresh Wine prefix, so the store starts empty.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <wincred.h>

#include <gtest/gtest.h>

#include "platform/credentials/credential_store.h"
#include "settings/key_store.h"

namespace qm::settings {
namespace {

// This is the same target text as the Linux tests' kKeyTarget, in UTF-16 for the wide Credential
// Manager calls.
const std::wstring kTarget = L"codex-api-key.Quillmote AI Assistant";

// The 'q' at the front and 'Z' at the back mark where the key starts and ends, so a byte check can
// find both ends of the blob. front() and back() need a length of at least 1.
std::string key_of(std::size_t length, char fill) {
  std::string key(length, fill);
  key.front() = 'q';
  key.back() = 'Z';
  return key;
}

// Writes a generic credential under the key's target with the given blob, as another tool might.
void write_raw_blob(const std::string& blob) {
  // An empty blob is passed as a null pointer with size 0. The persist value and user name differ
  // from the program's own record, so a read that still succeeds shows that only type and target
  // select the credential.
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(kTarget.c_str());
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob =
      blob.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = const_cast<wchar_t*>(L"someone else");
  // This ASSERT only returns from the helper. GetLastError explains a failed write.
  ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
}

std::optional<std::string> stored_key() {
  Result<std::optional<std::string>> loaded = load_api_key();
  EXPECT_TRUE(loaded.ok()) << loaded.error();
  return loaded.ok() ? *loaded : std::nullopt;
}

// A target that was never written fails with kMissing and carries the system's not-found code,
// 1168.
TEST(CredentialManagerTest, MissingTargetIsNotFound1168) {
  Result<platform::credentials::CredentialRecord, platform::credentials::CredentialError> read =
      platform::credentials::system_credential_store().read(platform::credentials::kCredTypeGeneric,
                                                            "qm-test.never-written");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, platform::credentials::CredentialError::Kind::kMissing);
  EXPECT_EQ(read.error().code, 1168u);
}

// This relies on running before the other tests here, which holds because the tests in one file
// run in the order they are defined unless they are shuffled.
TEST(CredentialManagerTest, KeyRoundTripAndRecordFields) {
  // Runs first in this executable: the fresh prefix holds no key yet.
  EXPECT_EQ(stored_key(), std::nullopt);

  // 1280 characters take two bytes each in UTF-16LE, which gives a 2560-byte blob. Byte 0 is 'q',
  // byte 2558 is 'Z', and the high bytes at 1 and 2559 are zero.
  const std::string key = key_of(1280, 'k');
  Result<CredentialEntry> entry = open_key_entry();
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry->write_key(key).ok());
  EXPECT_EQ(stored_key(), key);

  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(CredReadW(kTarget.c_str(), CRED_TYPE_GENERIC, 0, &raw)) << GetLastError();
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->Flags, 0u);
  // The program writes enterprise persistence, while write_raw_blob uses local-machine
  // persistence.
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(raw->AttributeCount, 0u);
  EXPECT_TRUE(raw->TargetAlias == nullptr || raw->TargetAlias[0] == L'\0');
  ASSERT_NE(raw->UserName, nullptr);
  EXPECT_EQ(std::wstring(raw->UserName), L"codex-api-key");
  ASSERT_NE(raw->Comment, nullptr);
  EXPECT_FALSE(std::wstring(raw->Comment).empty());
  ASSERT_EQ(raw->CredentialBlobSize, 2560u);
  // UTF-16LE without a terminator.
  EXPECT_EQ(raw->CredentialBlob[0], 'q');
  EXPECT_EQ(raw->CredentialBlob[1], 0);
  EXPECT_EQ(raw->CredentialBlob[2558], 'Z');
  EXPECT_EQ(raw->CredentialBlob[2559], 0);
  // CredFree releases the buffer that CredReadW allocated. If an ASSERT above fails, this line is
  // skipped.
  CredFree(raw);
}

TEST(CredentialManagerTest, OverLongKeyIsRefusedAndTheStoredOneStays) {
  Result<CredentialEntry> entry = open_key_entry();
  ASSERT_TRUE(entry.ok());
  const std::string first = key_of(40, 'a');
  ASSERT_TRUE(entry->write_key(first).ok());
  // 1281 characters is one over the limit, so the write is refused and the 40-character key
  // written just before it is still what loads.
  Result<void, platform::credentials::CredentialError> refused = entry->write_key(key_of(1281, 'b'));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, platform::credentials::CredentialError::Kind::kFailure);
  EXPECT_EQ(stored_key(), first);
}

TEST(CredentialManagerTest, SecondSaveReplacesTheFirst) {
  Result<CredentialEntry> entry = open_key_entry();
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry->write_key(key_of(20, 'c')).ok());
  ASSERT_TRUE(entry->write_key(key_of(30, 'd')).ok());
  EXPECT_EQ(stored_key(), key_of(30, 'd'));
  DWORD count = 0;
  CREDENTIALW** all = nullptr;
  // With an exact target and no wildcard, CredEnumerateW counts only this target's credentials. A
  // count of 1 shows that the second save replaced the first.
  ASSERT_TRUE(CredEnumerateW(kTarget.c_str(), 0, &count, &all));
  EXPECT_EQ(count, 1u);
  CredFree(all);
}

// Every case writes the same target and type, so each CredWriteW replaces the blob of the case
// before it.
TEST(CredentialManagerTest, BlobsWrittenByOthers) {
  struct Case {
    const char* name;
    std::string blob;
    std::optional<std::string> key;  // none: the read fails
  };
  const Case cases[] = {
      {"empty blob reads as the empty text", std::string(), std::string()},
      {"odd length", std::string("a\0b", 3), std::nullopt},
      {"unpaired surrogate", std::string("a\0\x00\xD8", 4), std::nullopt},
      {"another tool's record", std::string("k\0e\0y\0", 6), std::string("key")},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the case name to every failure that follows inside this loop pass.
    SCOPED_TRACE(c.name);
    write_raw_blob(c.blob);
    Result<std::optional<std::string>> loaded = load_api_key();
    if (c.key) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, c.key);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), kKeyReadFailedText);
    }
  }
}

}  // namespace
}  // namespace qm::settings
