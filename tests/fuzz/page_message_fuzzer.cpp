// The page bridge's message reader, for a page of the program's own origin and for one from
// elsewhere. Every script sent to the page is valid UTF-8 and one call with JSON arguments; a
// complete message with an integer id gets exactly one answer carrying that id, any other complete
// one none; a message the JSON front refuses gets none; one that the library cannot read (an
// unpaired surrogate, a text that breaks off) or that nests deeper than the bridge reads, at most
// one; a page from elsewhere never reaches the program's commands.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "common/unicode.h"
#include "context/permissions.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/json_depth.h"
#include "platform/frame/bridge.h"
#include "platform/frame/page_channel.h"
#include "support/frame_doubles.h"

namespace {

using nlohmann::json;
using qm::fuzz::require;
namespace frame = qm::platform::frame;
namespace context = qm::context;

using frame::testing::NullApp;
using frame::testing::QueueMainThread;

constexpr std::string_view kAnswerCall = "window.__qm_bridge.answer(";
constexpr std::string_view kEventCall = "window.__qm_bridge.event(";

// The arguments of one script call; discarded when the script is no such call.
json call_arguments(const std::string& script, std::string_view call) {
  if (script.rfind(call, 0) != 0 || script.back() != ')') return json(json::value_t::discarded);
  const std::string inner = script.substr(call.size(), script.size() - call.size() - 1);
  return json::parse("[" + inner + "]", nullptr, false);
}

void check_origin(std::string_view text, const json& message, const context::CallOrigin& origin) {
  static const context::PermissionChecker checker(context::frame_permission_catalog(),
                                                  context::program_permissions());
  auto main_thread = std::make_shared<QueueMainThread>();
  std::vector<std::string> scripts;
  bool handler_reached = false;
  auto handler = [&](qm::platform::frame::Invocation invocation) {
    handler_reached = true;
    const std::string& command = invocation.command;
    if (command.size() % 3 == 0) return false;
    if (command.size() % 3 == 1) {
      invocation.answer->resolve(R"({"ok":true,"text":"\u00e9"})");
    } else {
      invocation.answer->reject(json(command));
    }
    return true;
  };
  auto bridge = std::make_shared<frame::Bridge>(
      checker, handler, std::make_shared<NullApp>(), main_thread,
      [&](std::string_view function, const std::string& arguments) {
        scripts.push_back(frame::page_call_script(function, arguments));
      },
      [](const std::string& report) { qm::fuzz::fail("abnormal end: " + report); });
  bridge->page_loaded();
  bridge->on_message(text, origin);
  main_thread->drain();

  require(origin.local || !handler_reached, "a foreign page reached the program's commands");
  // The bridge reads a message object and its argument object, and stops at a deeper level.
  const bool complete = !message.is_discarded() && qm::fuzz::json_depth(message) <= 2;
  const bool answerable = message.is_object() && message.contains("id") && message["id"].is_number_integer();
  if (!qm::passes_json_front(text)) {
    require(scripts.empty(), "a message the front refuses was answered");
  } else if (complete) {
    require(scripts.size() == (answerable ? 1u : 0u), "not exactly one answer per answerable message");
  } else {
    require(scripts.size() <= 1u, "more than one answer to a message");
  }
  for (const std::string& script : scripts) {
    require(qm::unicode::is_valid_utf8(script), "script is not valid UTF-8");
    const json args = call_arguments(script, kAnswerCall);
    require(args.is_array() && args.size() == 3 && args[1].is_boolean(),
            "answer is not one call with JSON arguments");
    if (complete) {
      require(args[0] == message["id"], "answer carries another id");
    } else {
      require(args[0].is_number_integer(), "answer carries no id");
    }
  }

  // A listener the message registered hears an event once, in a valid script.
  scripts.clear();
  if (message.is_object() && message.contains("payload") && message["payload"].is_object()) {
    const json& payload = message["payload"];
    if (payload.contains("event") && payload["event"].is_string()) {
      bridge->emit(payload["event"].get_ref<const std::string&>(), R"({"n":1})");
      for (const std::string& script : scripts) {
        require(qm::unicode::is_valid_utf8(script), "event script is not valid UTF-8");
        const json args = call_arguments(script, kEventCall);
        require(args.is_array() && args.size() == 2, "event is not one call with JSON arguments");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json message = json::parse(text, nullptr, false);
  check_origin(text, message, context::CallOrigin{true, "qm://localhost/", "main", "main"});
  check_origin(text, message, context::CallOrigin{false, "https://example.com/", "main", "main"});
  return 0;
}
