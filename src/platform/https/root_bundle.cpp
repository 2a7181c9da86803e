/*
 * Exposes the root bundle embedded at build time to the HTTPS client.
 */
#include "platform/https/https_client.h"

namespace qm::embedded {
std::string_view root_bundle();
}

namespace qm::platform::https {

std::string_view builtin_root_bundle() { return qm::embedded::root_bundle(); }

}  // namespace qm::platform::https
