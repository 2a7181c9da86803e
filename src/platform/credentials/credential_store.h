#pragma once
// The system's credential store, reduced to what the program needs: read the
// record of one credential by its target name, and write a whole record. The
// shape mirrors the Windows Credential Manager (CredReadW / CredWriteW); on Linux
// the record lives in the Secret Service.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::platform::credentials {

inline constexpr std::uint32_t kCredTypeGeneric = 1;
inline constexpr std::uint32_t kCredPersistEnterprise = 3;

// Windows' ERROR_NOT_FOUND, kept as the code of a missing credential everywhere.
inline constexpr std::uint32_t kCredErrorNotFound = 1168;

struct CredentialRecord {
  std::uint32_t flags = 0;
  std::uint32_t type = kCredTypeGeneric;
  std::string target_name;  // UTF-8
  std::string comment;      // UTF-8
  std::string blob;         // raw bytes, stored and returned unchanged
  std::uint32_t persist = kCredPersistEnterprise;
  std::string target_alias;  // UTF-8
  std::string user_name;     // UTF-8
};

// Why a credential could not be read or written: the one error type of the store and of the
// entries built on it. Never a text for the user; callers map it to theirs.
struct CredentialError {
  enum class Kind { kMissing, kFailure };
  Kind kind = Kind::kFailure;
  // The platform's code where it has one (kCredErrorNotFound for kMissing).
  std::uint32_t code = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The credential of this type and target name; nothing else selects it.
  virtual Result<CredentialRecord, CredentialError> read(std::uint32_t type,
                                                         std::string_view target_name) = 0;
  // Stores the record, replacing whatever was stored under its type and target name.
  virtual Result<void, CredentialError> write(const CredentialRecord& record) = 0;
};

// The store of the running system. Stateless; safe to use from any thread.
CredentialStore& system_credential_store();

}  // namespace qm::platform::credentials
