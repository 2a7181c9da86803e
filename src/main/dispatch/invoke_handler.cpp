#include "main/dispatch/invoke_handler.h"

#include <memory>
#include <optional>
#include <utility>

#include "main/dispatch/blocking_pool.h"
#include "settings/key_store.h"

namespace qm::main::dispatch {
namespace {

enum class Command { kLoadSettings, kSaveSettings, kLoadUsage, kLaunchCodex, kCheckUpdate, kInstallUpdate };

constexpr std::string_view kLoadSettings = "load_settings";
constexpr std::string_view kSaveSettings = "save_settings";
constexpr std::string_view kLoadUsage = "load_usage";
constexpr std::string_view kLaunchCodex = "launch_codex";
constexpr std::string_view kCheckUpdate = "check_update";
constexpr std::string_view kInstallUpdate = "install_update";

// Exact, case-sensitive comparison; the length picks the candidates.
std::optional<Command> match_command(std::string_view name) {
  switch (name.size()) {
    case 10:
      if (name == kLoadUsage) return Command::kLoadUsage;
      break;
    case 12:
      if (name == kLaunchCodex) return Command::kLaunchCodex;
      if (name == kCheckUpdate) return Command::kCheckUpdate;
      break;
    case 13:
      if (name == kLoadSettings) return Command::kLoadSettings;
      if (name == kSaveSettings) return Command::kSaveSettings;
      break;
    case 14:
      if (name == kInstallUpdate) return Command::kInstallUpdate;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Sends exactly one answer. If the task is destroyed before it answered (its body
// threw past every handler, or the pool dropped it unrun), the command's
// abnormal-end text goes out.
class Answer {
 public:
  Answer(std::shared_ptr<platform::frame::AnswerChannel> channel, std::string_view abnormal_text)
      : channel_(std::move(channel)), abnormal_text_(abnormal_text) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    if (!answered_) error(abnormal_text_);
  }

  void success(std::string json_text) {
    if (answered_) return;
    answered_ = true;
    if (channel_) channel_->resolve(std::move(json_text));
  }
  void error(std::string_view text) noexcept {
    if (answered_) return;
    answered_ = true;
    try {
      if (channel_) channel_->reject(nlohmann::json(std::string(text)));
    } catch (...) {
      // The channel is gone; there is nobody left to tell.
    }
  }
  void abnormal() noexcept { error(abnormal_text_); }

 private:
  std::shared_ptr<platform::frame::AnswerChannel> channel_;
  std::string_view abnormal_text_;
  bool answered_ = false;
};

void answer_outcome(Answer& answer, Result<std::string> outcome) {
  if (outcome) {
    answer.success(std::move(outcome).value());
  } else {
    answer.error(outcome.error());
  }
}

std::string_view abnormal_text_of(Command command) {
  switch (command) {
    case Command::kSaveSettings:
      return kSaveSettingsAbnormalText;
    case Command::kLoadUsage:
      return kLoadUsageAbnormalText;
    case Command::kLaunchCodex:
      return kLaunchCodexAbnormalText;
    case Command::kCheckUpdate:
      return kCheckUpdateAbnormalText;
    case Command::kInstallUpdate:
      return kInstallUpdateAbnormalText;
    case Command::kLoadSettings:
      break;
  }
  return {};
}

std::string_view name_of(Command command) {
  switch (command) {
    case Command::kLoadSettings:
      return kLoadSettings;
    case Command::kSaveSettings:
      return kSaveSettings;
    case Command::kLoadUsage:
      return kLoadUsage;
    case Command::kLaunchCodex:
      return kLaunchCodex;
    case Command::kCheckUpdate:
      return kCheckUpdate;
    case Command::kInstallUpdate:
      return kInstallUpdate;
  }
  return {};
}

// One accepted call of a command other than load_settings: decodes its arguments,
// runs its body and answers once. Runs entirely on a pool thread.
struct CommandTask {
  Command command;
  Answer answer;
  nlohmann::json payload;                           // released at once for load_usage
  std::shared_ptr<platform::frame::AppHandle> app;  // not taken by load_usage
  CommandBodies bodies;
  settings::SettingsServices settings;

  CommandTask(Command c, std::shared_ptr<platform::frame::AnswerChannel> channel)
      : command(c), answer(std::move(channel), abnormal_text_of(c)) {}

  void argument_error(std::string_view argument, std::string_view reason) {
    answer.error(platform::frame::invalid_argument_text(name_of(command), argument, reason));
  }

  // The page's argument `name` as a text; nothing (and the call answered) when it cannot be decoded.
  std::optional<std::string> text_argument(std::string_view name) {
    const auto it = payload.is_object() ? payload.find(name) : payload.end();
    if (it == payload.end()) {
      argument_error(name, "missing required key");
    } else if (!it->is_string()) {
      argument_error(name, "invalid type, expected a string");
    } else {
      return it->get<std::string>();
    }
    return std::nullopt;
  }

  std::optional<bool> bool_argument(std::string_view name) {
    const auto it = payload.is_object() ? payload.find(name) : payload.end();
    if (it == payload.end()) {
      argument_error(name, "missing required key");
    } else if (!it->is_boolean()) {
      argument_error(name, "invalid type, expected a boolean");
    } else {
      return it->get<bool>();
    }
    return std::nullopt;
  }

  void run() noexcept {
    try {
      run_body();
    } catch (...) {
      answer.abnormal();
    }
  }

  void run_body() {
    if (command == Command::kLoadUsage) {
      if (!bodies.load_usage) return answer.abnormal();
      return answer_outcome(answer, bodies.load_usage());
    }

    // Every other command takes the application handle first.
    if (!app) return argument_error("app", "no application handle");
    platform::frame::AppHandle& handle = *app;
    switch (command) {
      case Command::kSaveSettings: {
        std::optional<std::string> key = text_argument("key");
        if (!key) return;
        std::optional<bool> confirmed = bool_argument("confirmed");
        if (!confirmed) return;
        payload = nullptr;
        Result<settings::ActionResult> result =
            settings::save_api_key(handle, std::move(*key), *confirmed, settings);
        if (!result) return answer.error(result.error());
        return answer.success(settings::to_json(*result));
      }
      case Command::kLaunchCodex: {
        if (!bodies.launch_codex) return answer.abnormal();
        Result<std::string> outcome = bodies.launch_codex(handle);
        return answer_outcome(answer, exit_after_launch(std::move(outcome), handle));
      }
      case Command::kCheckUpdate:
        if (!bodies.check_update) return answer.abnormal();
        return answer_outcome(answer, bodies.check_update(handle));
      case Command::kInstallUpdate: {
        if (!bodies.install_update) return answer.abnormal();
        Result<void> outcome = bodies.install_update(handle);
        if (!outcome) return answer.error(outcome.error());
        return answer.success("null");
      }
      case Command::kLoadSettings:
      case Command::kLoadUsage:
        break;
    }
    answer.abnormal();
  }
};

class Dispatcher {
 public:
  Dispatcher(CommandBodies bodies, settings::SettingsServices settings)
      : bodies_(std::move(bodies)), settings_(std::move(settings)) {}

  bool handle(platform::frame::Invocation invocation) {
    const std::optional<Command> command = match_command(invocation.command);
    if (!command) return false;  // the frame refuses it in its own words
    if (*command == Command::kLoadSettings) {
      answer_load_settings(std::move(invocation.answer));
      return true;
    }
    auto task = std::make_shared<CommandTask>(*command, std::move(invocation.answer));
    if (*command != Command::kLoadUsage) {
      task->payload = std::move(invocation.payload);
      task->app = std::move(invocation.app);
    }
    task->bodies = bodies_;
    task->settings = settings_;
    pool_.submit([task = std::move(task)] { task->run(); });
    return true;
  }

 private:
  // Answered right here, on the caller's (event-loop) thread.
  void answer_load_settings(std::shared_ptr<platform::frame::AnswerChannel> channel) {
    if (!channel) return;
    std::string text;
    bool ok = false;
    try {
      Result<settings::SettingsStatus> status = settings::load_settings(settings_);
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

  CommandBodies bodies_;
  settings::SettingsServices settings_;
  BlockingPool pool_;
};

}  // namespace

Result<std::string> exit_after_launch(Result<std::string> outcome, platform::frame::AppHandle& app) {
  if (outcome) app.request_exit(0);
  return outcome;
}

platform::frame::CommandHandler make_invoke_handler(CommandBodies bodies,
                                                    settings::SettingsServices settings) {
  auto dispatcher = std::make_shared<Dispatcher>(std::move(bodies), std::move(settings));
  return [dispatcher](platform::frame::Invocation invocation) {
    return dispatcher->handle(std::move(invocation));
  };
}

}  // namespace qm::main::dispatch
