#pragma once
// Small COM helpers of the Windows frame: strings that COM allocates for the caller, and a
// reference-counted object that implements one interface with a callable (the event and
// completion handlers the frame hands to WebView2).

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/win32/com_ref.h"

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

using platform::win32::ComRef;
using platform::win32::query_interface;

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
ComRef<Interface> make_handler(Fn fn) {
  return ComRef<Interface>::adopt(new Handler<Interface, Fn, decltype(&Interface::Invoke)>(std::move(fn)));
}

}  // namespace qm::platform::frame::win32
