#include "main/app/app_main.h"

#ifdef _WIN32
// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include "platform/win32/utf16.h"
#else
#include <pthread.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <variant>

namespace qm::main::app {
namespace {

constexpr int kStartupFailure = 101;

[[noreturn]] void fail_startup(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailure);
}

struct ContextThreadWork {
  std::optional<context::AssetTable> assets;
  const ContextGenerator* generate = nullptr;
  std::optional<context::AppContext> result;
};

void run_context_thread_body(ContextThreadWork* work) {
  // An abnormal end stays on this thread; the main thread only sees that no context came back.
  try {
    work->result.emplace((*work->generate)(std::move(*work->assets)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'generate-app-context' ended abnormally: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'generate-app-context' ended abnormally\n");
  }
  work->assets.reset();
}

#ifdef _WIN32
DWORD WINAPI context_thread_body(void* arg) {
  run_context_thread_body(static_cast<ContextThreadWork*>(arg));
  return 0;
}

std::string system_error_text(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out =
      n > 0 && text ? platform::win32::to_utf8(std::wstring_view(text, n), false).value_or("") : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  LocalFree(text);
  if (out.empty()) out = "system error " + std::to_string(code);
  return out + " (os error " + std::to_string(code) + ")";
}

// The stack is reserved, not committed: the thread commits pages as it uses them.
std::optional<std::string> run_on_thread(ContextThreadWork& work, std::size_t stack_size) {
  HANDLE thread = CreateThread(nullptr, stack_size, context_thread_body, &work,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return system_error_text(GetLastError());
  // Names it where the system can (Windows 10 1607 and later); the name serves diagnostics only.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription"))))
      set(thread, L"generate-app-context");
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::nullopt;
}
#else
void* context_thread_body(void* arg) {
  run_context_thread_body(static_cast<ContextThreadWork*>(arg));
  return nullptr;
}

std::optional<std::string> run_on_thread(ContextThreadWork& work, std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  pthread_setname_np(thread, "generate-app-ctx");
  pthread_join(thread, nullptr);
  return std::nullopt;
}
#endif

// One malloc heap for the whole process. Its threads allocate little and seldom at the same time,
// and each further heap that glibc would start for a new thread keeps the pages its start-up work
// left behind for the rest of the process.
void use_one_malloc_heap() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

namespace detail {

std::variant<context::AppContext, ContextThreadFailure> build_context_on_thread(
    context::AssetTable assets, const ContextGenerator& generate, std::size_t stack_size) {
  ContextThreadWork work;
  work.assets.emplace(std::move(assets));
  work.generate = &generate;

  if (auto error = run_on_thread(work, stack_size)) {
    return ContextThreadFailure{true, "unable to create thread with 8MiB stack: " + *error};
  }
  if (!work.result) {
    return ContextThreadFailure{false, "the generated application context failed during its creation"};
  }
  return std::move(*work.result);
}

}  // namespace detail

void run_app(platform::frame::AppBuilder builder, context::AssetTable assets,
             const ContextGenerator& generate) {
  use_one_malloc_heap();  // before the first thread starts
  try {
    auto built = detail::build_context_on_thread(std::move(assets), generate);
    if (auto* failure = std::get_if<ContextThreadFailure>(&built)) fail_startup(failure->message);
    Diagnostic diagnostic = builder.build_and_run(std::move(std::get<context::AppContext>(built)));
    fail_startup("Unable to start QM Agent: " + diagnostic.text);
  } catch (const std::exception& e) {
    fail_startup(std::string("QM Agent ended abnormally during start-up: ") + e.what());
  } catch (...) {
    fail_startup("QM Agent ended abnormally during start-up");
  }
}

}  // namespace qm::main::app
