// No Windows Runtime here: the apartment is a no-op, every class is unregistered, strings are
// plain UTF-16 buffers so that the algorithms and their tests run unchanged.
#include <string>
#include <utility>

#include "common/unicode.h"
#include "install/runtime.h"

namespace qm::install::abi {
struct HStringHeader {
  std::u16string units;
};
}  // namespace qm::install::abi

namespace qm::install {

RuntimeDeps platform_runtime() {
  return RuntimeDeps{
      [] { return abi::kOk; },
      [] {},
      [](const abi::Guid&, abi::Unknown** object) {
        *object = nullptr;
        return abi::kClassNotRegistered;
      },
  };
}

OwnedString::OwnedString(OwnedString&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
OwnedString& OwnedString::operator=(OwnedString&& other) noexcept {
  if (this != &other) {
    delete handle_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
OwnedString::~OwnedString() { delete handle_; }

abi::HResult OwnedString::make(std::string_view utf8, OwnedString& out) {
  auto units = unicode::utf8_to_utf16(utf8);
  if (!units) return static_cast<abi::HResult>(0x80070057u);  // E_INVALIDARG
  out = OwnedString();
  out.handle_ = new abi::HStringHeader{std::move(*units)};
  return abi::kOk;
}

std::string string_text(abi::HString handle) {
  return handle ? unicode::utf16_to_utf8_lossy(handle->units) : std::string();
}

abi::HResult create_free_threaded_marshaler(abi::Unknown** marshaler) {
  *marshaler = nullptr;
  return abi::kNotImplemented;
}

}  // namespace qm::install
