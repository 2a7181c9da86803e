#include "platform/frame/bridge.h"

#include <atomic>
#include <cctype>
#include <exception>

#include "common/strict_json_builder.h"
#include "common/strict_json_reader.h"
#include "platform/frame/texts.h"

namespace qm::platform::frame {
namespace {

std::string to_script_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Arrays and objects nest at most this deep in a page message: the message object and its
// argument object, whose arguments are all plain values. Copying, comparing or writing a
// JSON value recurses once per level, so a deeper message from any page could exhaust the
// stack; the reading stops at its first level past the limit, so that neither time nor
// memory grows with what follows.
constexpr int kMaxMessageDepth = 2;

struct PageMessage {
  nlohmann::json value;  // after a refused reading, what was read up to the refusal
  bool complete = false;
  bool too_deep = false;
};

PageMessage read_page_message(std::string_view text) {
  StrictJsonBuilder builder(StrictJsonRules{kMaxMessageDepth, /*refuse_repeated_keys=*/false});
  PageMessage message;
  // The page writes an unpaired surrogate of its text as an escape of its own; it reads as the
  // replacement character, so that the command judges the text rather than the message
  // being lost.
  message.complete = read_strict_json(text, builder, UnpairedSurrogate::kReplace);
  message.too_deep = builder.too_deep();
  message.value = builder.take();
  return message;
}

}  // namespace

// Takes exactly one answer, from any thread, and queues it to the main thread.
class Bridge::Channel : public AnswerChannel {
 public:
  Channel(std::weak_ptr<Bridge> bridge, std::shared_ptr<MainThread> main_thread, std::uint64_t generation,
          nlohmann::json id)
      : bridge_(std::move(bridge)),
        main_thread_(std::move(main_thread)),
        generation_(generation),
        id_(std::move(id)) {}

  void resolve(std::string json_text) override {
    if (answered_.exchange(true)) return;
    // The body reaches the page as written, its keys in the answer's own order. Only a
    // complete JSON text may become part of the script (the JSON reader would stop at a
    // NUL and take what follows it for the end of the input); anything else is a
    // programming error.
    if (json_text.find('\0') != std::string::npos || !nlohmann::json::accept(json_text)) {
      send(false, to_script_json("invalid answer body"));
      return;
    }
    send(true, std::move(json_text));
  }

  void reject(nlohmann::json error) override {
    if (answered_.exchange(true)) return;
    send(false, to_script_json(error));
  }

 private:
  void send(bool ok, std::string value_json) {
    main_thread_->post(
        [bridge = bridge_, generation = generation_, id = id_, ok, value_json = std::move(value_json)] {
          if (auto b = bridge.lock()) b->deliver(generation, id, ok, value_json);
        });
  }

  std::weak_ptr<Bridge> bridge_;
  std::shared_ptr<MainThread> main_thread_;
  std::uint64_t generation_;
  nlohmann::json id_;
  std::atomic<bool> answered_{false};
};

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

Bridge::Bridge(const context::PermissionChecker& permissions, CommandHandler handler,
               std::shared_ptr<AppHandle> app, std::shared_ptr<MainThread> main_thread, PageCall call_page,
               AbnormalEnd abnormal_end)
    : permissions_(permissions),
      handler_(std::move(handler)),
      app_(std::move(app)),
      main_thread_(std::move(main_thread)),
      call_page_(std::move(call_page)),
      abnormal_end_(std::move(abnormal_end)) {}

void Bridge::page_loaded() {
  ++generation_;
  listeners_.clear();
}

void Bridge::detach() {
  detached_ = true;
  listeners_.clear();
}

void Bridge::on_message(std::string_view text, const context::CallOrigin& origin) {
  if (detached_) return;
  PageMessage parsed = read_page_message(text);
  nlohmann::json& message = parsed.value;
  if (!message.is_object()) return;
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;  // nothing to answer to
  auto channel = std::make_shared<Channel>(weak_from_this(), main_thread_, generation_, *id);

  const auto cmd = message.find("cmd");
  const bool named = cmd != message.end() && cmd->is_string();
  if (!parsed.complete) {
    // Answered all the same, once its id is known; the command is named when it came first.
    channel->reject(invalid_argument_text(named ? cmd->get<std::string>() : std::string(), "payload",
                                          parsed.too_deep ? "nested too deeply" : "not valid JSON"));
    return;
  }
  if (!named) {
    channel->reject(invalid_argument_text("", "cmd", "a command name is required"));
    return;
  }
  const std::string command = cmd->get<std::string>();
  nlohmann::json payload = nlohmann::json::object();
  if (const auto p = message.find("payload"); p != message.end() && !p->is_null()) {
    if (!p->is_object()) {
      channel->reject(invalid_argument_text(command, "payload", "expected an object"));
      return;
    }
    payload = std::move(*p);
  }

  const context::CheckResult check = permissions_.check(command, origin);
  switch (check.outcome) {
    case context::CheckResult::Outcome::kOwnCommand: {
      // The program's commands are for its own page only, never for a page from elsewhere.
      if (!origin.local) {
        channel->reject(command_not_allowed_text(command));
        return;
      }
      bool taken = false;
      try {
        taken = handler_ && handler_(Invocation{command, std::move(payload), app_, channel});
      } catch (const std::exception& e) {
        abnormal_end_("command handler ended abnormally while handling " + command + ": " + e.what());
        return;
      } catch (...) {
        abnormal_end_("command handler ended abnormally while handling " + command);
        return;
      }
      if (!taken) channel->reject(command_not_found_text(command));
      return;
    }
    case context::CheckResult::Outcome::kAllowed:
    case context::CheckResult::Outcome::kExempt:
      frame_command(command, payload, channel);
      return;
    case context::CheckResult::Outcome::kRefused:
    default:
      channel->reject(command_not_allowed_text(command));
      return;
  }
}

void Bridge::frame_command(const std::string& command, const nlohmann::json& payload,
                           const std::shared_ptr<Channel>& answer) {
  const auto event = payload.find("event");
  const bool event_ok =
      event != payload.end() && event->is_string() && is_valid_event_name(event->get<std::string>());
  if (command == context::kListenCommand) {
    if (!event_ok) {
      answer->reject(invalid_argument_text(command, "event", "expected a valid event name"));
      return;
    }
    const auto handler = payload.find("handler");
    if (handler == payload.end() || !handler->is_number_integer()) {
      answer->reject(invalid_argument_text(command, "handler", "expected an integer"));
      return;
    }
    const std::uint64_t id = next_listener_id_++;
    listeners_.emplace(id, Listener{event->get<std::string>(), *handler});
    answer->resolve(std::to_string(id));
    return;
  }
  if (command == context::kUnlistenCommand) {
    if (!event_ok) {
      answer->reject(invalid_argument_text(command, "event", "expected a valid event name"));
      return;
    }
    const auto event_id = payload.find("eventId");
    if (event_id == payload.end() || !event_id->is_number_unsigned()) {
      answer->reject(invalid_argument_text(command, "eventId", "expected a listener id"));
      return;
    }
    const auto it = listeners_.find(event_id->get<std::uint64_t>());
    if (it != listeners_.end() && it->second.event == event->get<std::string>()) listeners_.erase(it);
    answer->resolve("null");
    return;
  }
  // Allowed but not one the frame provides (a message channel included: the frame keeps none).
  answer->reject(command_not_found_text(command));
}

void Bridge::deliver(std::uint64_t generation, const nlohmann::json& id, bool ok,
                     const std::string& value_json) {
  if (detached_ || generation != generation_) return;
  call_page_("answer", id.dump() + ", " + (ok ? "true" : "false") + ", " + value_json);
}

void Bridge::emit(std::string_view event, std::string_view payload_json) {
  if (detached_) return;
  const nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return;
  // Copy first: a page script may change the listeners while we go through them.
  std::vector<std::pair<std::uint64_t, nlohmann::json>> targets;
  for (const auto& [id, listener] : listeners_)
    if (listener.event == event) targets.emplace_back(id, listener.handler);
  for (const auto& [id, handler] : targets) {
    const nlohmann::json object{{"event", std::string(event)}, {"id", id}, {"payload", payload}};
    call_page_("event", handler.dump() + ", " + to_script_json(object));
  }
}

}  // namespace qm::platform::frame
