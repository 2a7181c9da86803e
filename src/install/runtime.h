#pragma once
// What differs between Windows and the other builds: joining the multithreaded apartment,
// creating a class, and making and reading Windows Runtime strings. Windows uses RoInitialize,
// CoCreateInstance as a local server and HSTRINGs; elsewhere class creation always answers
// "class not registered", as on a machine without the package manager.
#include <functional>
#include <string>
#include <string_view>

#include "install/abi.h"

namespace qm::install {

struct RuntimeDeps {
  std::function<abi::HResult()> initialize;  // RoInitialize(RO_INIT_MULTITHREADED)
  std::function<void()> uninitialize;        // RoUninitialize
  // CoCreateInstance(clsid, no outer object, CLSCTX_LOCAL_SERVER, IID_IUnknown).
  std::function<abi::HResult(const abi::Guid& clsid, abi::Unknown** object)> create_instance;

  static RuntimeDeps system();
};

// The system's own operations; RuntimeDeps::system() starts from these.
RuntimeDeps platform_runtime();

// A Windows Runtime string this program made; deleted with its owner.
class OwnedString {
 public:
  OwnedString() = default;
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;
  OwnedString(OwnedString&& other) noexcept;
  OwnedString& operator=(OwnedString&& other) noexcept;
  ~OwnedString();

  // Makes the string from UTF-8 text; the status of the system's call.
  static abi::HResult make(std::string_view utf8, OwnedString& out);
  abi::HString get() const { return handle_; }

 private:
  abi::HString handle_ = nullptr;
};

// The text of a string handed to us (UTF-8; a null handle is the empty string).
std::string string_text(abi::HString handle);

// The system's free-threaded marshaler (no outer object); a failure status where there is none.
abi::HResult create_free_threaded_marshaler(abi::Unknown** marshaler);

}  // namespace qm::install
