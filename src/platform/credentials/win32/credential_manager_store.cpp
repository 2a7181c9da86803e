// Windows: the record lives in the Credential Manager as one generic credential.
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <wincred.h>

#include <memory>

#include "platform/credentials/credential_store.h"
#include "platform/win32/utf16.h"

namespace qm::platform::credentials {
namespace {

using win32::to_utf16;
using win32::to_utf8_lenient;

struct CredFreeDeleter {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

CredentialError error_from_code(DWORD code) {
  CredentialError error;
  error.kind = code == kCredErrorNotFound ? CredentialError::Kind::kMissing : CredentialError::Kind::kFailure;
  error.code = code;
  return error;
}

// The blob limit of the Windows SDK's wincred.h (5 * 512); mingw-w64's header still has 512.
constexpr std::size_t kMaxCredentialBlobBytes = 5 * 512;

CredentialError invalid_text() { return error_from_code(ERROR_INVALID_PARAMETER); }

class CredentialManagerStore : public CredentialStore {
 public:
  Result<CredentialRecord, CredentialError> read(std::uint32_t type, std::string_view target_name) override {
    std::optional<std::wstring> target = to_utf16(target_name);
    if (!target) return invalid_text();
    CREDENTIALW* raw = nullptr;
    if (!CredReadW(target->c_str(), type, 0, &raw)) return error_from_code(GetLastError());
    std::unique_ptr<CREDENTIALW, CredFreeDeleter> credential(raw);

    CredentialRecord record;
    record.flags = credential->Flags;
    record.type = credential->Type;
    record.persist = credential->Persist;
    // Only type and target select the credential; the other texts are passed on as they read.
    record.target_name = to_utf8_lenient(credential->TargetName);
    record.comment = to_utf8_lenient(credential->Comment);
    record.target_alias = to_utf8_lenient(credential->TargetAlias);
    record.user_name = to_utf8_lenient(credential->UserName);
    if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr) {
      record.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob),
                         credential->CredentialBlobSize);
    }
    return record;
  }

  Result<void, CredentialError> write(const CredentialRecord& record) override {
    std::optional<std::wstring> target = to_utf16(record.target_name);
    std::optional<std::wstring> comment = to_utf16(record.comment);
    std::optional<std::wstring> alias = to_utf16(record.target_alias);
    std::optional<std::wstring> user = to_utf16(record.user_name);
    if (!target || !comment || !alias || !user) return invalid_text();
    if (record.blob.size() > kMaxCredentialBlobBytes) return invalid_text();

    CREDENTIALW credential{};
    credential.Flags = record.flags;
    credential.Type = record.type;
    credential.TargetName = target->data();
    credential.Comment = comment->data();
    credential.CredentialBlobSize = static_cast<DWORD>(record.blob.size());
    credential.CredentialBlob =
        record.blob.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(record.blob.data()));
    credential.Persist = record.persist;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    // An empty alias is passed as an empty string, never as an absent one.
    credential.TargetAlias = alias->data();
    credential.UserName = user->data();
    if (!CredWriteW(&credential, 0)) return error_from_code(GetLastError());
    return Ok{};
  }
};

}  // namespace

CredentialStore& system_credential_store() {
  static CredentialManagerStore store;
  return store;
}

}  // namespace qm::platform::credentials
