// The Windows Runtime and COM as Windows has them. The Windows Runtime's functions are taken
// from combase.dll in the system folder when first needed, so the program also starts where
// they are missing; then joining the apartment fails with the loader's error.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>

#include "common/unicode.h"
#include "install/runtime.h"

namespace qm::install {

namespace {

// Holds the entry points resolved from combase.dll, plus load_status, which is S_OK only when the
// library loaded and all five functions were found.
struct Combase {
  using RoInitializeFn = HRESULT(WINAPI*)(int type);
  using RoUninitializeFn = void(WINAPI*)();
  using CreateStringFn = HRESULT(WINAPI*)(const wchar_t* text, UINT32 length, abi::HString* string);
  using DeleteStringFn = HRESULT(WINAPI*)(abi::HString string);
  using RawBufferFn = const wchar_t*(WINAPI*)(abi::HString string, UINT32* length);

  HRESULT load_status = S_OK;
  RoInitializeFn ro_initialize = nullptr;
  RoUninitializeFn ro_uninitialize = nullptr;
  CreateStringFn create_string = nullptr;
  DeleteStringFn delete_string = nullptr;
  RawBufferFn raw_buffer = nullptr;
};

template <typename Function>
Function symbol(HMODULE module, const char* name) {
  // The result of GetProcAddress passes through void* before the typed cast; a missing name yields
  // null.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const Combase& combase() {
  // This runs once, on the first call, as a thread-safe function-local static. The module is never
  // freed here, so the pointers stay valid for the life of the process.
  static const Combase loaded = [] {
    Combase functions;
    // Searching only the system folder keeps a combase.dll placed beside the program from being
    // loaded.
    HMODULE module = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      // The loader's error becomes an HRESULT, and the function pointers stay null.
      functions.load_status = HRESULT_FROM_WIN32(GetLastError());
      return functions;
    }
    functions.ro_initialize = symbol<Combase::RoInitializeFn>(module, "RoInitialize");
    functions.ro_uninitialize = symbol<Combase::RoUninitializeFn>(module, "RoUninitialize");
    functions.create_string = symbol<Combase::CreateStringFn>(module, "WindowsCreateString");
    functions.delete_string = symbol<Combase::DeleteStringFn>(module, "WindowsDeleteString");
    functions.raw_buffer = symbol<Combase::RawBufferFn>(module, "WindowsGetStringRawBuffer");
    if (!functions.ro_initialize || !functions.ro_uninitialize || !functions.create_string ||
        !functions.delete_string || !functions.raw_buffer) {
      // One missing symbol fails the whole set, even when the others were found.
      functions.load_status = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    return functions;
  }();
  return loaded;
}

constexpr int kMultithreaded = 1;  // RO_INIT_MULTITHREADED

}  // namespace

RuntimeDeps platform_runtime() {
  return RuntimeDeps{
      [] {
        const Combase& functions = combase();
        // Without combase, initialization reports the load failure instead of calling a null
        // pointer.
        if (FAILED(functions.load_status)) return static_cast<abi::HResult>(functions.load_status);
        return static_cast<abi::HResult>(functions.ro_initialize(kMultithreaded));
      },
      [] { combase().ro_uninitialize(); },
      [](const abi::Guid& clsid, abi::Unknown** object) {
        *object = nullptr;
        // The abi Guid is reinterpreted as a CLSID, so the two must share a layout. The object is
        // requested as IUnknown from a local server.
        return static_cast<abi::HResult>(CoCreateInstance(reinterpret_cast<const CLSID&>(clsid), nullptr,
                                                          CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                                          reinterpret_cast<void**>(object)));
      },
  };
}

OwnedString::OwnedString(OwnedString&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
OwnedString& OwnedString::operator=(OwnedString&& other) noexcept {
  if (this != &other) {
    // The held string is released before the other's handle is taken. Self-assignment is skipped
    // so that a handle being kept is never deleted.
    if (handle_) combase().delete_string(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}
OwnedString::~OwnedString() {
  if (handle_) combase().delete_string(handle_);
}

abi::HResult OwnedString::make(std::string_view utf8, OwnedString& out) {
  const Combase& functions = combase();
  if (FAILED(functions.load_status)) return static_cast<abi::HResult>(functions.load_status);
  auto units = unicode::utf8_to_utf16(utf8);
  if (!units) return static_cast<abi::HResult>(E_INVALIDARG);
  abi::HString made = nullptr;
  // The UTF-16 units are passed as wchar_t, which is 16 bits on Windows.
  HRESULT status = functions.create_string(reinterpret_cast<const wchar_t*>(units->data()),
                                           static_cast<UINT32>(units->size()), &made);
  if (FAILED(status)) return static_cast<abi::HResult>(status);
  // out is reset, releasing any string it held, only after creation has succeeded; on any failure
  // it keeps its old string.
  out = OwnedString();
  out.handle_ = made;
  return static_cast<abi::HResult>(status);
}

std::string string_text(abi::HString handle) {
  // A null handle, or a combase that failed to load, gives the empty string.
  if (handle == nullptr || FAILED(combase().load_status)) return std::string();
  UINT32 length = 0;
  const wchar_t* buffer = combase().raw_buffer(handle, &length);
  return unicode::utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
}

abi::HResult create_free_threaded_marshaler(abi::Unknown** marshaler) {
  *marshaler = nullptr;
  return static_cast<abi::HResult>(
      CoCreateFreeThreadedMarshaler(nullptr, reinterpret_cast<IUnknown**>(marshaler)));
}

}  // namespace qm::install
