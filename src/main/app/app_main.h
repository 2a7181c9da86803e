#pragma once
// Process start-up: the frame with its one plug-in and command handler, the context
// built on a thread of its own, then the event loop on the main thread.
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "common/result.h"
#include "context/app_context.h"
#include "platform/frame/frame.h"

namespace qm::main::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

using ContextGenerator = std::function<context::AppContext(context::AssetTable)>;

// Why the context could not be built on its thread.
struct ContextThreadFailure {
  bool thread_not_created = false;
  std::string message;
};

namespace detail {

// Runs `generate` on a new thread with the given stack reservation and waits for it.
// Errors: the thread could not be created ("unable to create thread with 8MiB stack: ..."),
// or the generation ended abnormally (its report already written to standard error).
std::variant<context::AppContext, ContextThreadFailure> build_context_on_thread(
    context::AssetTable assets, const ContextGenerator& generate,
    std::size_t stack_size = kContextThreadStack);

}  // namespace detail

// Builds the context, then the frame, and runs it; never returns. Exit code 101 with
// the start-up failure's text on standard error when anything before the loop fails.
[[noreturn]] void run_app(platform::frame::AppBuilder builder, context::AssetTable assets,
                          const ContextGenerator& generate);

struct ProgramParts;  // program_parts.h

// The program's command handler: the page's commands with the bodies of their areas; the
// update commands read their settings from `updater`, which must outlive the handler. Without
// `parts`, the system's.
platform::frame::CommandHandler program_command_handler(const platform::frame::UpdaterPlugin& updater);
platform::frame::CommandHandler program_command_handler(const platform::frame::UpdaterPlugin& updater,
                                                        const ProgramParts& parts);

// The application main of the program; without `parts`, the system's.
[[noreturn]] void app_main();
[[noreturn]] void app_main(const ProgramParts& parts);

}  // namespace qm::main::app
