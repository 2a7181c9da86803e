// The page bridge without a window: messages in, scripts out, answers queued to the
// main thread from any thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main/dispatch/invoke_handler.h"
#include "platform/frame/bridge.h"
#include "platform/frame/page_channel.h"
#include "platform/frame/texts.h"
#include "settings/api_key.h"
#include "settings/settings_commands.h"
#include "support/fake_credential_store.h"
#include "support/frame_doubles.h"
#include "updates/update_check.h"
#include "usage/usage.h"

namespace qm::platform::frame {
namespace {

using testing::NullApp;
using testing::QueueMainThread;

// The origin the tests treat as the program's own page, with the flag true; the remote origin used
// below has it false.
const context::CallOrigin kMain{true, "qm://localhost/", "main", "main"};

// The fixture's script sink records each page-call script and its abnormal sink records reports,
// so tests can check exactly what would reach the page.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest()
      : checker_(context::frame_permission_catalog(), context::program_permissions()),
        main_thread_(std::make_shared<QueueMainThread>()) {}

  // A new bridge is built on each call, so tests call make again inside loops to switch handlers;
  // page_loaded runs before any message, as a fresh page would.
  void make(CommandHandler handler) {
    bridge_ = std::make_shared<Bridge>(
        checker_, std::move(handler), std::make_shared<NullApp>(), main_thread_,
        [this](std::string_view function, const std::string& arguments) {
          scripts_.push_back(page_call_script(function, arguments));
        },
        [this](const std::string& report) { abnormal_.push_back(report); });
    bridge_->page_loaded();
  }

  // Draining after each message runs the queued main-thread work, so answers resolved during the
  // call are already in scripts_ when send returns.
  void send(const std::string& text, const context::CallOrigin& origin = kMain) {
    bridge_->on_message(text, origin);
    main_thread_->drain();
  }

  context::PermissionChecker checker_;
  std::shared_ptr<QueueMainThread> main_thread_;
  std::shared_ptr<Bridge> bridge_;
  std::vector<std::string> scripts_;
  std::vector<std::string> abnormal_;
};

// The handler gets the command, the payload and an app; the body it resolves with is placed
// verbatim into answer(id, true, body).
TEST_F(BridgeTest, OwnCommandsReachTheHandlerWithTheirPayload) {
  std::vector<Invocation> seen;
  make([&](Invocation inv) {
    seen.push_back(inv);
    inv.answer->resolve(R"({"masked_key":null})");
    return true;
  });
  send(R"({"id": 7, "cmd": "load_settings", "payload": {"a": 1}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command, "load_settings");
  EXPECT_EQ(seen[0].payload, (nlohmann::json{{"a", 1}}));
  EXPECT_NE(seen[0].app, nullptr);
  EXPECT_EQ(scripts_, std::vector<std::string>{R"(window.__qm_bridge.answer(7, true, {"masked_key":null}))"});
}

// With no payload field the handler sees an empty object, not null.
TEST_F(BridgeTest, AMissingPayloadIsAnEmptyObject) {
  nlohmann::json payload;
  make([&](Invocation inv) {
    payload = inv.payload;
    return false;
  });
  send(R"({"id": 1, "cmd": "load_usage"})");
  EXPECT_EQ(payload, nlohmann::json::object());
}

// Command names are case-sensitive: a handler returning false turns "load_Settings" into the
// not-found text.
TEST_F(BridgeTest, UnknownOwnCommandsAreRejectedWithTheNotFoundText) {
  make([](Invocation) { return false; });
  send(R"({"id": 3, "cmd": "load_Settings", "payload": {}})");
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], R"(window.__qm_bridge.answer(3, false, "Command load_Settings not found"))");
  EXPECT_EQ(command_not_found_text("x"), "Command x not found");
}

// Only the first of resolve or reject counts, even from another thread; joining the thread before
// returning means the answer is queued before send drains.
TEST_F(BridgeTest, AnAnswerChannelTakesExactlyOneAnswerFromAnyThread) {
  make([](Invocation inv) {
    std::thread([answer = inv.answer] {
      answer->resolve("\"first\"");
      answer->reject("second");
      answer->resolve("\"third\"");
    }).join();
    return true;
  });
  send(R"({"id": 4, "cmd": "check_update", "payload": {}})");
  EXPECT_EQ(scripts_, std::vector<std::string>{R"(window.__qm_bridge.answer(4, true, "first"))"});
}

// page_loaded starts a new page, so an answer resolved afterwards for a call from the earlier page
// is dropped.
TEST_F(BridgeTest, AnswersForAnEarlierPageAreDropped) {
  std::shared_ptr<AnswerChannel> kept;
  make([&](Invocation inv) {
    kept = inv.answer;
    return true;
  });
  send(R"({"id": 5, "cmd": "load_usage", "payload": {}})");
  bridge_->page_loaded();
  kept->resolve("1");
  main_thread_->drain();
  EXPECT_TRUE(scripts_.empty());
}

TEST_F(BridgeTest, MalformedBodiesNeverReachThePageAsScript) {
  // Each body fails to be exactly one JSON value: script text, a NUL inside (13 and 15 bytes count
  // it), a byte that is not UTF-8, or nothing. Each is replaced by "invalid answer body", so no
  // body text is run on the page.
  for (const std::string& body :
       {std::string("1); alert(1"), std::string("1\0); alert(1", 13), std::string("{\"a\":1}\0garbage", 15),
        std::string("\"\xFF\""), std::string("")}) {
    scripts_.clear();
    make([&](Invocation inv) {
      inv.answer->resolve(body);
      return true;
    });
    send(R"({"id": 6, "cmd": "load_usage"})");
    EXPECT_EQ(scripts_,
              std::vector<std::string>{R"(window.__qm_bridge.answer(6, false, "invalid answer body"))"})
        << body;
  }
}

// Two checks per row: body equals wire pins the serializer's output, and the script check shows
// the bridge passes the body on without reformatting it.
TEST_F(BridgeTest, AnswersReachThePageAsTheyWereWritten) {
  struct Case {
    const char* command;
    std::string body;
    std::string wire;  // the answer's value in the script
  };
  const std::vector<Case> cases = {
      {"load_usage", usage::serialize_usage_summary({12.5, 40.0, 0.25, "月度额度"}),
       R"({"remaining_usd":12.5,"remaining_percent":40.0,"today_usd":0.25,"basis":"月度额度"})"},
      {"load_usage", usage::serialize_usage_summary({std::nullopt, std::nullopt, std::nullopt, "余额"}),
       R"({"remaining_usd":null,"remaining_percent":null,"today_usd":null,"basis":"余额"})"},
      {"save_settings", settings::to_json(settings::ActionResult{"已保存。", "sk-…abcd"}),
       R"({"message":"已保存。","masked_key":"sk-…abcd"})"},
      {"load_settings", settings::to_json(settings::SettingsStatus{true, "sk-…abcd"}),
       R"({"configured":true,"masked_key":"sk-…abcd"})"},
      {"check_update", updates::serialize_update_info({"0.5.6", "0.6.0"}),
       R"({"current":"0.5.6","available":"0.6.0"})"},
      {"check_update", updates::serialize_update_info({"0.5.6", std::nullopt}),
       R"({"current":"0.5.6","available":null})"},
      // Text the answer's writer chose is kept too: spacing and the spelling of numbers.
      {"load_usage", "{ \"b\" : 1.50, \"a\" : [ ] }", "{ \"b\" : 1.50, \"a\" : [ ] }"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    scripts_.clear();
    const Case& c = cases[i];
    make([&](Invocation inv) {
      inv.answer->resolve(c.body);
      return true;
    });
    // The loop index becomes the numeric id, so each row's answer carries its own id.
    send(nlohmann::json{{"id", i}, {"cmd", c.command}}.dump());
    EXPECT_EQ(c.body, c.wire) << c.command;
    EXPECT_EQ(scripts_, std::vector<std::string>{"window.__qm_bridge.answer(" + std::to_string(i) +
                                                 ", true, " + c.wire + ")"})
        << c.command;
  }
}

// Without a numeric id there is nothing to answer, so non-JSON text, an array, a missing id and a
// string id reach neither the handler nor the page.
TEST_F(BridgeTest, MessagesWithoutAnIdAreIgnored) {
  int calls = 0;
  make([&](Invocation) { return ++calls, false; });
  for (const char* text : {"not json", "[]", R"({"cmd": "load_usage"})", R"({"id": "1", "cmd": "x"})"})
    send(text);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(scripts_.empty());
}

// A missing cmd and a payload that is not an object are both answered false, the second with the
// invalid-args text naming the command.
TEST_F(BridgeTest, BadCommandOrPayloadIsRejected) {
  make([](Invocation) { return true; });
  send(R"({"id": 1, "payload": {}})");
  send(R"({"id": 2, "cmd": "load_usage", "payload": [1]})");
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_NE(scripts_[0].find("answer(1, false"), std::string::npos);
  EXPECT_NE(scripts_[1].find("answer(2, false, \"invalid args `payload` for command `load_usage`"),
            std::string::npos);
}

TEST_F(BridgeTest, DeeplyNestedMessagesAreRefusedFromAnyPage) {
  int calls = 0;
  // The depth limit applies whatever the origin and wherever the deep value sits, including in an
  // unrelated field before cmd. Even {"key": [1]} is past it, and the bare deep text has no id, so
  // six sends give five answers and no listener is added.
  make([&](Invocation) { return ++calls, true; });
  // A million levels: far more than any stack holds frames for.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  const context::CallOrigin remote{false, "https://example.com/", "main", "main"};
  send(R"({"id": 1, "cmd": "load_settings", "payload": {"key": )" + deep + "}}", remote);
  send(R"({"id": 2, "cmd": "load_settings", "payload": {"key": )" + deep + "}}");
  send(R"({"id": 3, "cmd": "plugin:event|listen", "payload": {"event": "e", "handler": 1, "x": )" + deep +
       "}}");
  send(R"({"id": 4, "extra": )" + deep + R"(, "cmd": "load_settings", "payload": {}})");
  send(R"({"id": 5, "cmd": "load_settings", "payload": {"key": [1]}})");
  send(deep);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(bridge_->listener_count(), 0u);
  ASSERT_EQ(scripts_.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(scripts_[i].rfind("window.__qm_bridge.answer(" + std::to_string(i + 1) +
                                    ", false, \"invalid args "
                                    "`payload` for command `",
                                0),
              0u)
        << scripts_[i];
  }
  // The deepest message the commands take still arrives.
  send(R"({"id": 6, "cmd": "load_settings", "payload": {"key": "k"}})");
  EXPECT_EQ(calls, 1);
}

// The reading stops at the first level past the limit, so that a message costs no more
// than its first few levels whatever its size. The unterminated message is answered all the
// same: nothing after the refused opening is read.
TEST_F(BridgeTest, ReadingStopsAtTheFirstLevelPastTheLimit) {
  int calls = 0;
  make([&](Invocation) { return ++calls, true; });
  // 40 MiB of openings: the bare text has no id and is ignored, and the one with an id is answered
  // as nested too deeply.
  const std::string openings(40 * 1024 * 1024, '[');
  const std::string with_id = R"({"id": 7, "cmd": "save_settings", "payload": {"key": )" + openings;
  const auto started = std::chrono::steady_clock::now();
  send(openings);
  send(with_id);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(scripts_, std::vector<std::string>{"window.__qm_bridge.answer(7, false, \"invalid args `payload` "
                                               "for command `save_settings`: nested too deeply\")"});
  // A limit, not a speed test: reading both texts to their ends takes many seconds.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// Every message whose id was read is answered, also when the text breaks off after it.
TEST_F(BridgeTest, AMessageThatBreaksOffAfterItsIdIsAnswered) {
  // Messages 8 and 9 are answered with "not valid JSON", and 9 names an empty command because its
  // cmd value never arrived; message 10's id comes after the break, so it gets no answer.
  int calls = 0;
  make([&](Invocation) { return ++calls, true; });
  send(R"({"id": 8, "cmd": "load_usage", "payload": {"a": tru)");
  send(R"({"id": 9, "payload": {}, "cmd": )");
  send(R"({"cmd": "load_usage", "payload": {"a": tru}, "id": 10})");  // breaks off before its id
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(scripts_,
            (std::vector<std::string>{
                "window.__qm_bridge.answer(8, false, \"invalid args `payload` for command `load_usage`: "
                "not valid JSON\")",
                "window.__qm_bridge.answer(9, false, \"invalid args `payload` for command ``: "
                "not valid JSON\")"}));
}

// A key pasted with an unpaired UTF-16 surrogate arrives escaped ("\ud800"). Like any other
// conversion of the page's text to UTF-8 it becomes U+FFFD, and the command answers with its own
// text instead of the message going unanswered.
TEST_F(BridgeTest, AnUnpairedSurrogateReachesTheCommandAsAReplacementCharacter) {
  // The real invoke handler with a fake store; the loop keeps draining for up to 1000 × 10 ms in
  // case the answer is queued from another thread. No store write shows the key was refused before
  // saving.
  qm::testing::FakeCredentialStore store;
  settings::OperationLock lock;
  settings::SettingsServices services{&store, &lock, [](std::string) {}};
  make(main::dispatch::make_invoke_handler({}, services));
  send(R"({"id":11,"cmd":"save_settings","payload":{"key":"sk-live-0123456789\ud800","confirmed":true}})");
  for (int i = 0; i < 1000 && scripts_.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    main_thread_->drain();
  }
  EXPECT_EQ(scripts_, std::vector<std::string>{"window.__qm_bridge.answer(11, false, " +
                                               nlohmann::json(settings::kInvalidKeyText).dump() + ")"});
  EXPECT_EQ(store.writes(), 0);

  struct Case {
    const char* escaped;
    std::string decoded;
  };
  const Case cases[] = {
      {R"(\ud800)", "\xEF\xBF\xBD"},
      {R"(\udfff)", "\xEF\xBF\xBD"},
      {R"(a\udbff\u0041)",
       "a\xEF\xBF\xBD"
       "A"},
      {R"(\ud800\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    nlohmann::json payload;
    make([&](Invocation inv) {
      payload = inv.payload;
      return false;
    });
    send(std::string(R"({"id":12,"cmd":"save_settings","payload":{"key":")") + c.escaped + R"("}})");
    EXPECT_EQ(payload, (nlohmann::json{{"key", c.decoded}})) << c.escaped;
  }
}

struct RefusedCase {
  const char* command;
};
class RefusedFrameCommands : public BridgeTest, public ::testing::WithParamInterface<const char*> {};
// Each listed plugin command, including an unknown plugin, is answered with the not-allowed text
// before any handler runs.
TEST_P(RefusedFrameCommands, AreRejectedWithTheNotAllowedTextAndNeverReachTheHandler) {
  int calls = 0;
  make([&](Invocation) { return ++calls, true; });
  const std::string command = GetParam();
  send(nlohmann::json{{"id", 9}, {"cmd", command}, {"payload", {{"event", "x"}}}}.dump());
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], "window.__qm_bridge.answer(9, false, " +
                             nlohmann::json(command_not_allowed_text(command)).dump() + ")");
}
INSTANTIATE_TEST_SUITE_P(Commands, RefusedFrameCommands,
                         ::testing::Values("plugin:event|emit", "plugin:event|emit_to",
                                           "plugin:updater|check", "plugin:updater|download_and_install",
                                           "plugin:window|set_title", "plugin:app|version",
                                           "plugin:unknown|thing"));

// listen answers with a new event id, starting at 1. emit reaches only listeners of that event
// name, as event(handler, {event, id, payload}). unlisten by name and eventId answers null,
// leaving one listener, the install-progress one.
TEST_F(BridgeTest, ListenEmitUnlisten) {
  make([](Invocation) { return false; });
  send(R"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "setup-progress", "handler": 42}})");
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], "window.__qm_bridge.answer(1, true, 1)");
  send(R"({"id": 2, "cmd": "plugin:event|listen", "payload": {"event": "install-progress", "handler": 43}})");
  scripts_.clear();

  bridge_->emit("setup-progress", R"({"message":"正在检查启动环境…"})");
  bridge_->emit("update-progress", R"({"phase":"下载更新","percent":5})");  // nobody listens
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(
      scripts_[0],
      R"(window.__qm_bridge.event(42, {"event":"setup-progress","id":1,"payload":{"message":"正在检查启动环境…"}}))");

  scripts_.clear();
  send(R"({"id": 3, "cmd": "plugin:event|unlisten", "payload": {"event": "setup-progress", "eventId": 1}})");
  EXPECT_EQ(scripts_, std::vector<std::string>{"window.__qm_bridge.answer(3, true, null)"});
  scripts_.clear();
  bridge_->emit("setup-progress", R"({"message":"x"})");
  EXPECT_TRUE(scripts_.empty());
  EXPECT_EQ(bridge_->listener_count(), 1u);
}

// An emitted payload that is not valid JSON is dropped instead of being sent as script.
TEST_F(BridgeTest, InvalidEventPayloadsAreDropped) {
  make([](Invocation) { return false; });
  send(R"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "e", "handler": 1}})");
  scripts_.clear();
  bridge_->emit("e", "{not json");
  EXPECT_TRUE(scripts_.empty());
}

// listen needs an event name and a numeric handler, and rejects "bad name!"; unlisten needs an
// eventId. Each failure is answered false and registers nothing.
TEST_F(BridgeTest, ListenArgumentsAreChecked) {
  make([](Invocation) { return false; });
  send(R"({"id": 1, "cmd": "plugin:event|listen", "payload": {"handler": 1}})");
  send(R"({"id": 2, "cmd": "plugin:event|listen", "payload": {"event": "bad name!", "handler": 1}})");
  send(R"({"id": 3, "cmd": "plugin:event|listen", "payload": {"event": "ok", "handler": "h"}})");
  send(R"({"id": 4, "cmd": "plugin:event|unlisten", "payload": {"event": "ok"}})");
  ASSERT_EQ(scripts_.size(), 4u);
  for (const auto& s : scripts_) EXPECT_NE(s.find(", false, \"invalid args"), std::string::npos) << s;
  EXPECT_EQ(bridge_->listener_count(), 0u);
}

// page_loaded clears the listeners, so the earlier page's handler gets no events.
TEST_F(BridgeTest, ANewPageStartsWithoutListeners) {
  make([](Invocation) { return false; });
  send(R"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "e", "handler": 1}})");
  bridge_->page_loaded();
  scripts_.clear();
  bridge_->emit("e", "1");
  EXPECT_TRUE(scripts_.empty());
}

// From a remote origin both the plugin command and the program's own command are refused as not
// allowed, and the handler never runs.
TEST_F(BridgeTest, CallsFromAnotherOriginAreRefused) {
  int calls = 0;
  make([&](Invocation) { return ++calls, true; });
  const context::CallOrigin remote{false, "https://example.com/", "main", "main"};
  send(R"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "e", "handler": 1}})", remote);
  send(R"({"id": 2, "cmd": "load_settings", "payload": {}})", remote);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_NE(scripts_[0].find("not allowed"), std::string::npos);
  EXPECT_NE(scripts_[1].find("load_settings not allowed"), std::string::npos);
}

// An exception from the handler goes to the abnormal sink, with its message kept in the report.
TEST_F(BridgeTest, AHandlerThatThrowsIsAnAbnormalEnd) {
  make([](Invocation) -> bool { throw std::runtime_error("boom"); });
  send(R"({"id": 1, "cmd": "load_settings"})");
  ASSERT_EQ(abnormal_.size(), 1u);
  EXPECT_NE(abnormal_[0].find("boom"), std::string::npos);
}

// After detach nothing reaches the page: not a late answer and not an event.
TEST_F(BridgeTest, NothingIsSentAfterDetach) {
  std::shared_ptr<AnswerChannel> kept;
  make([&](Invocation inv) {
    kept = inv.answer;
    return true;
  });
  send(R"({"id": 1, "cmd": "load_usage"})");
  bridge_->detach();
  kept->resolve("1");
  main_thread_->drain();
  bridge_->emit("e", "1");
  EXPECT_TRUE(scripts_.empty());
}

}  // namespace
}  // namespace qm::platform::frame
