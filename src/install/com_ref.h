#pragma once
// The package installation's references to component objects: the one owner of the program
// (ComRef), and queries by the interface ids of our own declarations.
#include "install/abi.h"
#include "platform/win32/com_ref.h"

namespace qm::install {

template <typename Interface>
using Ref = platform::win32::ComRef<Interface>;

// Queries `object` for `Target` by the id of our declaration (see query_interface).
template <typename Target, typename Source>
abi::HResult query(Source* object, Ref<Target>& out) {
  return platform::win32::query_interface(object, abi::InterfaceId<Target>::value, out);
}

}  // namespace qm::install
