#pragma once
// Small COM helpers of the Windows frame: an owning interface pointer, strings that COM
// allocates for the caller, and a reference-counted object that implements one interface
// with a callable (the event and completion handlers the frame hands to WebView2).

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

namespace qm::platform::frame::win32 {

// "0x8007000E": how the frame's diagnostic texts name a COM failure.
inline std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// An export found by GetProcAddress, as the function type it is known to have.
template <class Function>
Function export_as(FARPROC found) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

// Holds one reference; Release on drop.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference the caller already owns.
  static ComPtr adopt(T* p) {
    ComPtr out;
    out.p_ = p;
    return out;
  }
  // Adds a reference of its own.
  static ComPtr share(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: drops the current reference first.
  T** put() {
    reset();
    return &p_;
  }
  // QueryInterface for another of our declared interfaces (one with kIid).
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (p_ && FAILED(p_->QueryInterface(U::kIid, reinterpret_cast<void**>(out.put())))) out.reset();
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A UTF-16 string that COM allocated (CoTaskMemAlloc) for the caller.
class CoTaskString {
 public:
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { CoTaskMemFree(text_); }
  LPWSTR* put() {
    CoTaskMemFree(text_);
    text_ = nullptr;
    return &text_;
  }
  const wchar_t* get() const { return text_; }
  std::wstring value() const { return text_ ? std::wstring(text_) : std::wstring(); }

 private:
  LPWSTR text_ = nullptr;
};

template <class Interface, class Fn, class Signature>
class Handler;

// Implements `Interface` (one of ours, with kIid and one method Invoke) by forwarding Invoke
// to `fn`. Answers QueryInterface for IUnknown and that interface only. Created with one
// reference.
template <class Interface, class Fn, class... Args>
class Handler<Interface, Fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  Fn fn_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  return ComPtr<Interface>::adopt(new Handler<Interface, Fn, decltype(&Interface::Invoke)>(std::move(fn)));
}

}  // namespace qm::platform::frame::win32
