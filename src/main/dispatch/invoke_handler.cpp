#include "main/dispatch/invoke_handler.h"

#include <memory>
#include <string_view>
#include <utility>

#include "main/dispatch/blocking_pool.h"
#include "settings/key_store.h"

namespace qm::main::dispatch {
namespace {

using platform::frame::AnswerChannel;
using platform::frame::AppHandle;

// Sends exactly one answer. If the task is destroyed before it answered (its body
// threw past every handler, or the pool dropped it unrun), the command's
// abnormal-end text goes out.
class Answer {
 public:
  Answer(std::shared_ptr<AnswerChannel> channel, std::string_view abnormal_text)
      : channel_(std::move(channel)), abnormal_text_(abnormal_text) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { abnormal(); }

  void outcome(Result<std::string> outcome) {
    if (!outcome) return error(outcome.error());
    if (answered_) return;
    answered_ = true;
    if (channel_) channel_->resolve(std::move(outcome).value());
  }
  void abnormal() noexcept { error(abnormal_text_); }

 private:
  void error(std::string_view text) noexcept {
    if (answered_) return;
    answered_ = true;
    try {
      if (channel_) channel_->reject(nlohmann::json(std::string(text)));
    } catch (...) {
      // The channel is gone; there is nobody left to tell.
    }
  }

  std::shared_ptr<AnswerChannel> channel_;
  std::string_view abnormal_text_;
  bool answered_ = false;
};

// What the bodies work with.
struct Services {
  CommandBodies bodies;
  settings::SettingsServices settings;
};

// The page's arguments of one call. A failure is the frame's own argument error text.
class CallArguments {
 public:
  CallArguments(std::string_view command, const nlohmann::json& payload, AppHandle* app)
      : command_(command), payload_(payload), app_(app) {}

  Result<AppHandle*> app() const {
    if (!app_) return refuse("app", "no application handle");
    return app_;
  }

  template <typename T>
  Result<T> read(std::string_view name) const {
    const auto it = payload_.is_object() ? payload_.find(name) : payload_.end();
    if (it == payload_.end()) return refuse(name, "missing required key");
    if (!ArgumentType<T>::holds(*it)) return refuse(name, ArgumentType<T>::kMismatch);
    return it->template get<T>();
  }

 private:
  template <typename T>
  struct ArgumentType;

  Error refuse(std::string_view argument, std::string_view reason) const {
    return fail(platform::frame::invalid_argument_text(command_, argument, reason));
  }

  std::string_view command_;
  const nlohmann::json& payload_;
  AppHandle* app_;
};

template <>
struct CallArguments::ArgumentType<std::string> {
  static bool holds(const nlohmann::json& value) { return value.is_string(); }
  static constexpr std::string_view kMismatch = "invalid type, expected a string";
};

template <>
struct CallArguments::ArgumentType<bool> {
  static bool holds(const nlohmann::json& value) { return value.is_boolean(); }
  static constexpr std::string_view kMismatch = "invalid type, expected a boolean";
};

// The argument readers of the table: what each command takes from the call.
struct NoArguments {};
Result<NoArguments> no_arguments(const CallArguments&) { return NoArguments{}; }

struct AppArgument {
  AppHandle* app;
};
Result<AppArgument> app_argument(const CallArguments& call) {
  QM_TRY_ASSIGN(AppHandle * app, call.app());
  return AppArgument{app};
}

struct SaveArguments {
  AppHandle* app;
  std::string key;
  bool confirmed;
};
Result<SaveArguments> save_arguments(const CallArguments& call) {
  QM_TRY_ASSIGN(AppHandle * app, call.app());
  QM_TRY_ASSIGN(std::string key, call.read<std::string>("key"));
  QM_TRY_ASSIGN(bool confirmed, call.read<bool>("confirmed"));
  return SaveArguments{app, std::move(key), confirmed};
}

// The bodies of the table. Calling an empty member of CommandBodies throws, which ends
// the task like any body that breaks down: with its command's abnormal-end text.
Result<std::string> save_settings(const Services& services, SaveArguments arguments) {
  QM_TRY_ASSIGN(settings::ActionResult saved, settings::save_api_key(*arguments.app, std::move(arguments.key),
                                                                     arguments.confirmed, services.settings));
  return settings::to_json(saved);
}

Result<std::string> load_usage(const Services& services, NoArguments) { return services.bodies.load_usage(); }

Result<std::string> launch_codex(const Services& services, AppArgument call) {
  return detail::exit_after_launch(services.bodies.launch_codex(*call.app), *call.app);
}

Result<std::string> check_update(const Services& services, AppArgument call) {
  return services.bodies.check_update(*call.app);
}

Result<std::string> install_update(const Services& services, AppArgument call) {
  QM_TRY(services.bodies.install_update(*call.app));
  return std::string("null");
}

struct CommandTask;

// One row of the command table.
struct Command {
  std::string_view name;
  // Keeps the page's arguments and application handle for the body (load_usage takes
  // neither, so both are released at once).
  bool takes_call;
  // Reads the arguments and runs the body on a pool thread; empty for load_settings,
  // which is answered on the caller's thread.
  void (*run)(CommandTask&);
  std::string_view abnormal_text;
};

// One accepted call of a command other than load_settings. Runs entirely on a pool thread.
struct CommandTask {
  const Command& command;
  Answer answer;
  nlohmann::json payload;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<const Services> services;

  CommandTask(const Command& c, std::shared_ptr<AnswerChannel> channel, std::shared_ptr<const Services> s)
      : command(c), answer(std::move(channel), c.abnormal_text), services(std::move(s)) {}

  void run() noexcept {
    try {
      command.run(*this);
    } catch (...) {
      answer.abnormal();
    }
  }
};

template <auto read, auto body>
void run_command(CommandTask& task) {
  auto arguments = read(CallArguments(task.command.name, task.payload, task.app.get()));
  task.payload = nullptr;
  if (!arguments) return task.answer.outcome(std::move(arguments).take_error());
  task.answer.outcome(body(*task.services, std::move(arguments).value()));
}

// Matched exactly and case-sensitively.
constexpr Command kCommands[] = {
    {"load_settings", false, nullptr, {}},
    {"save_settings", true, &run_command<save_arguments, save_settings>, "设置过程意外结束，请重试。"},
    {"load_usage", false, &run_command<no_arguments, load_usage>, "用量读取意外结束。"},
    {"launch_codex", true, &run_command<app_argument, launch_codex>, "启动过程意外结束，请重试。"},
    {"check_update", true, &run_command<app_argument, check_update>, "更新检查意外结束。"},
    {"install_update", true, &run_command<app_argument, install_update>, "更新过程意外结束，请重试。"},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

class Dispatcher {
 public:
  explicit Dispatcher(Services services) : services_(std::make_shared<const Services>(std::move(services))) {}

  bool handle(platform::frame::Invocation invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;  // the frame refuses it in its own words
    if (!command->run) {
      answer_load_settings(std::move(invocation.answer));
      return true;
    }
    auto task = std::make_shared<CommandTask>(*command, std::move(invocation.answer), services_);
    if (command->takes_call) {
      task->payload = std::move(invocation.payload);
      task->app = std::move(invocation.app);
    }
    pool_.submit([task = std::move(task)] { task->run(); });
    return true;
  }

 private:
  // Answered right here, on the caller's (event-loop) thread.
  void answer_load_settings(std::shared_ptr<AnswerChannel> channel) {
    if (!channel) return;
    std::string text;
    bool ok = false;
    try {
      Result<settings::SettingsStatus> status = settings::load_settings(services_->settings);
      ok = status.ok();
      text = ok ? settings::to_json(*status) : status.error();
    } catch (...) {
      // Must not escape into the event loop; the page treats any error alike.
      ok = false;
      text = std::string(settings::kKeyReadFailedText);
    }
    if (ok) {
      channel->resolve(std::move(text));
    } else {
      channel->reject(nlohmann::json(std::move(text)));
    }
  }

  std::shared_ptr<const Services> services_;
  BlockingPool pool_;
};

}  // namespace

namespace detail {

Result<std::string> exit_after_launch(Result<std::string> outcome, AppHandle& app) {
  if (outcome) app.request_exit(0);
  return outcome;
}

}  // namespace detail

platform::frame::CommandHandler make_invoke_handler(CommandBodies bodies,
                                                    settings::SettingsServices settings) {
  auto dispatcher = std::make_shared<Dispatcher>(Services{std::move(bodies), std::move(settings)});
  return [dispatcher](platform::frame::Invocation invocation) {
    return dispatcher->handle(std::move(invocation));
  };
}

}  // namespace qm::main::dispatch
