#pragma once
// A scope-bound owner of one reference to a component object: released exactly once, when
// the owner is reset or leaves its scope (also by an exception).
#include <utility>

#include "install/abi.h"

namespace qm::install {

template <typename Interface>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  // Takes over a reference the caller already holds.
  static Ref adopt(Interface* pointer) {
    Ref ref;
    ref.pointer_ = pointer;
    return ref;
  }

  void reset() {
    if (Interface* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
  }

  // The out-pointer for a call that hands back a new reference; anything held is released.
  Interface** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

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
