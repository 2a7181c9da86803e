#pragma once
// The package installation's references to component objects: the one owner of the program
// (ComRef), and queries by the interface ids of our own declarations.
#include "install/abi.h"
#include "platform/win32/com_ref.h"

namespace qm::install {

template <typename Interface>
using Ref = platform::win32::ComRef<Interface>;

// Queries `object` for `Target`. The status of the query, with E_POINTER for a query that
// reported success without a pointer.
template <typename Target, typename Source>
abi::HResult query(Source* object, Ref<Target>& out) {
  abi::HResult status = object->QueryInterface(abi::InterfaceId<Target>::value, out.put_void());
  if (abi::failed(status)) {
    out.reset();
    return status;
  }
  return out ? status : abi::kPointer;
}

}  // namespace qm::install
