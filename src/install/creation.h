#pragma once
// Creating one of the package manager's classes and querying its default interface.
#include "common/result.h"
#include "install/com_ref.h"
#include "install/runtime.h"
#include "install/winrt_error.h"

namespace qm::install {

template <typename Interface>
Result<Ref<Interface>> create_class(const RuntimeDeps& runtime, const abi::Guid& clsid) {
  Ref<abi::Unknown> object;
  abi::HResult status = runtime.create_instance(clsid, object.put());
  if (auto failure = call_failure(text::kCreateFailed, status, object)) return *failure;
  Ref<Interface> typed;
  status = query(object.get(), typed);
  object.reset();  // the creation's own reference goes right after the query
  if (abi::failed(status)) return code_failure(text::kQueryFailed, status);
  return typed;
}

}  // namespace qm::install
