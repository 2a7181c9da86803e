#include "main/app/app_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <variant>

namespace qm::app {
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

void* context_thread_body(void* arg) {
  auto* work = static_cast<ContextThreadWork*>(arg);
  // An abnormal end stays on this thread; the main thread only sees that no context came back.
  try {
    work->result.emplace((*work->generate)(std::move(*work->assets)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread 'generate-app-context' ended abnormally: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "thread 'generate-app-context' ended abnormally\n");
  }
  work->assets.reset();
  return nullptr;
}

}  // namespace

std::variant<context::AppContext, ContextThreadFailure> build_context_on_thread(
    context::AssetTable assets, const ContextGenerator& generate, std::size_t stack_size) {
  ContextThreadWork work;
  work.assets.emplace(std::move(assets));
  work.generate = &generate;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_body, &work);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return ContextThreadFailure{true,
                                std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)};
  }
  pthread_setname_np(thread, "generate-app-ctx");
  pthread_join(thread, nullptr);
  if (!work.result) {
    return ContextThreadFailure{false, "the generated application context failed during its creation"};
  }
  return std::move(*work.result);
}

void run_app(platform::frame::AppBuilder builder, context::AssetTable assets,
             const ContextGenerator& generate) {
  try {
    auto built = build_context_on_thread(std::move(assets), generate);
    if (auto* failure = std::get_if<ContextThreadFailure>(&built)) fail_startup(failure->message);
    Diagnostic diagnostic = builder.build_and_run(std::move(std::get<context::AppContext>(built)));
    fail_startup("Unable to start QM Agent: " + diagnostic.text);
  } catch (const std::exception& e) {
    fail_startup(std::string("QM Agent ended abnormally during start-up: ") + e.what());
  } catch (...) {
    fail_startup("QM Agent ended abnormally during start-up");
  }
}

}  // namespace qm::app
