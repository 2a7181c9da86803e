#pragma once
// Owns one reference to a component object and releases it exactly once: when the owner is
// reset, given a new reference or leaves its scope (also by an exception). Copying takes a
// reference of its own. It needs only the object's AddRef and Release, so it serves our own
// interface declarations on every system (the package installation's and the frame's).
#include <cstddef>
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

}  // namespace qm::platform::win32
