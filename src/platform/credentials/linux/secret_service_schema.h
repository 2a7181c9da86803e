#pragma once
// The schema of the program's items on the Secret Service: one item per credential, the
// record's fields as string attributes ("type", "target", "user", "comment", "alias",
// "persist", "flags").
#include <libsecret/secret.h>

namespace qm::platform::credentials {

const SecretSchema& credential_schema();

}  // namespace qm::platform::credentials
