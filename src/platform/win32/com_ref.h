#pragma once
// Owns one reference to a component object and releases it exactly once: when the owner is
// reset, given a new reference or leaves its scope (also by an exception). Copying takes a
// reference of its own. It needs only the object's AddRef, Release and QueryInterface, so it
// serves our own interface declarations on every system (the package installation's and the
// frame's).
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qm::platform::win32 {

template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(std::nullptr_t) {}
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes over a reference the caller already holds.
  static ComRef adopt(Interface* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(Interface* pointer) {
    if (pointer) pointer->AddRef();
    return adopt(pointer);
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

// Queries `object` for the interface that `id` names (a GUID of whichever declarations the caller
// uses). The object's status; a query that reports success without handing back a pointer counts
// as failed, with E_POINTER. `out` is empty whenever the query failed.
template <class Target, class Source, class Id>
auto query_interface(Source* object, const Id& id, ComRef<Target>& out) {
  auto status = object->QueryInterface(id, out.put_void());
  using Status = decltype(status);
  if (status < 0) {
    out.reset();
    return status;
  }
  return out ? status : static_cast<Status>(std::uint32_t{0x80004003});  // E_POINTER
}

}  // namespace qm::platform::win32
