/*
 * Drives the handler from make_invoke_handler with a fake credential store, a real OperationLock
 * and a recording policy refresh, through the call and run helpers of CommandCaller. It checks
 * several things. Only the six exact command names are handled. load_settings answers before the
 * handler returns, while save_settings does its work on another thread. Body results and error
 * texts pass through unchanged. Argument errors are reported before the lock is tried. A body that
 * throws, or is missing, gets a fixed text per command, and a throwing save leaves the lock
 * abandoned.
 */
#include "main/dispatch/invoke_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "settings/key_store.h"
#include "support/fake_credential_store.h"
#include "support/recording_answer.h"
#include "support/recording_app_handle.h"

namespace qm::main::dispatch {
namespace {

using testing::FakeCredentialStore;
using testing::RecordingAppHandle;
using namespace std::chrono_literals;

// The credential target the key store reads and writes. Putting an encoded blob here makes
// load_settings see a saved key.
const std::string kTarget = "codex-api-key.Quillmote AI Assistant";

class Dispatch : public ::testing::Test, protected testing::CommandCaller {
 protected:
  FakeCredentialStore store;
  settings::OperationLock lock;
  std::vector<std::string> refreshes;
  std::mutex refresh_mutex;
  CommandBodies bodies;

  // Each call builds services pointing at this fixture's store and lock. The refresh list is
  // guarded by a mutex because the callback may run on a pool thread.
  settings::SettingsServices services() {
    settings::SettingsServices s;
    s.store = &store;
    s.lock = &lock;
    s.start_policy_refresh = [this](std::string key) {
      std::lock_guard<std::mutex> l(refresh_mutex);
      refreshes.push_back(std::move(key));
    };
    return s;
  }

  // Tests assign bodies before calling this, so the handler is built with the bodies each test
  // set.
  platform::frame::CommandHandler handler() { return make_invoke_handler(bodies, services()); }
};

TEST_F(Dispatch, NamesThatAreNotExactlyOneOfTheSixAreRefused) {
  auto h = handler();
  // Near misses in case, spacing, spelling and trailing characters, plus an empty name and a
  // plugin-style name, must all be left unhandled and unanswered.
  const char* names[] = {"Load_settings",       "load_Settings", "LOAD_SETTINGS", "load_settings ",
                         " load_settings",      "load_setting",  "save_setting",  "load_usage_",
                         "Launch_codex",        "check_updates", "install_updat", "",
                         "plugin:event|listen", "load_usage\n"};
  for (const char* name : names) {
    Call c = call(h, name);
    EXPECT_FALSE(c.handled) << '"' << name << '"';
    EXPECT_FALSE(c.answer->answered()) << '"' << name << '"';
  }
  // The explicit length 11 keeps the trailing NUL in the name, which must still not count as
  // load_usage.
  EXPECT_FALSE(call(h, std::string("load_usage\0", 11)).handled);
  // No refused name reached the store.
  EXPECT_EQ(store.reads(), 0);
}

TEST_F(Dispatch, LoadSettingsIsAnsweredBeforeTheHandlerReturns) {
  auto h = handler();
  Call c = call(h, "load_settings");
  EXPECT_TRUE(c.handled);
  ASSERT_TRUE(c.answer->answered());
  EXPECT_TRUE(c.answer->ok());
  // With nothing stored, the answer is already there on return, with configured false and a null
  // key.
  EXPECT_EQ(c.answer->body(), R"({"configured":false,"masked_key":null})");

  // A stored key is masked to its first three characters, four bullets and its last four:
  // "sk-live-0123456789abcdef" becomes "sk-••••cdef". Reading it starts one policy refresh with
  // the full key.
  store.put(kTarget, *settings::detail::encode_key_blob("sk-live-0123456789abcdef"));
  c = call(h, "load_settings");
  ASSERT_TRUE(c.answer->answered());
  EXPECT_EQ(c.answer->body(), R"({"configured":true,"masked_key":"sk-••••cdef"})");
  EXPECT_EQ(refreshes, std::vector<std::string>{"sk-live-0123456789abcdef"});

  // A failing read becomes the fixed credential-manager message, still answered before the handler
  // returns.
  store.fail_reads(
      platform::credentials::CredentialError{platform::credentials::CredentialError::Kind::kFailure, 5});
  c = call(h, "load_settings");
  ASSERT_TRUE(c.answer->answered());
  EXPECT_FALSE(c.answer->ok());
  EXPECT_EQ(c.answer->error_text(), "无法读取保存的 API Key，请检查系统凭据管理器。");
}

TEST_F(Dispatch, LoadSettingsThatBreaksDownStillAnswers) {
  // A read that throws is still answered, with an error, before the handler returns.
  store.throw_on_read(true);
  auto h = handler();
  Call c = call(h, "load_settings");
  EXPECT_TRUE(c.handled);
  ASSERT_TRUE(c.answer->answered());
  EXPECT_FALSE(c.answer->ok());
}

TEST_F(Dispatch, SaveSettingsRunsOnAPoolThreadAndAnswersItsRecord) {
  std::thread::id body_thread;
  settings::SettingsServices s = services();
  auto inner = s.start_policy_refresh;
  // Wraps the refresh to record the thread that saved the key. It must be a real thread and not
  // the test's own.
  s.start_policy_refresh = [&, inner](std::string key) {
    body_thread = std::this_thread::get_id();
    inner(std::move(key));
  };
  auto h = make_invoke_handler(bodies, s);
  auto a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}});
  ASSERT_TRUE(a->ok()) << a->body();
  EXPECT_EQ(a->body(), R"({"message":"API Key 已保存。","masked_key":"sk-••••cdef"})");
  EXPECT_NE(body_thread, std::this_thread::get_id());
  EXPECT_NE(body_thread, std::thread::id());
  // The save emits one event to the app, and the answer is given exactly once.
  EXPECT_EQ(app->events().size(), 1u);
  EXPECT_EQ(a->count(), 1);
}

TEST_F(Dispatch, SaveSettingsTakesTheKeyExactlyAsSent) {
  auto h = handler();
  // Surrounding spaces are not trimmed, so the key fails the format check and nothing is written.
  auto a = run(h, "save_settings", {{"key", " sk-live-0123456789abcdef "}, {"confirmed", true}});
  EXPECT_FALSE(a->ok());
  EXPECT_EQ(a->error_text(), "API Key 格式不正确，请检查后重试。");
  EXPECT_EQ(store.writes(), 0);
}

TEST_F(Dispatch, SaveSettingsErrorTextsPassUnchanged) {
  auto h = handler();
  auto a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", false}});
  EXPECT_FALSE(a->ok());
  // The body's error for an unconfirmed save arrives as a JSON string, quotes included.
  EXPECT_EQ(a->body(), R"("请先确认使用此 API Key。")");
}

// The frame's argument error for save_settings naming this argument (for whichever reason).
bool is_argument_error(const std::string& text, const std::string& argument) {
  for (const char* reason :
       {"missing required key", "invalid type, expected a string", "invalid type, expected a boolean"}) {
    if (text == platform::frame::invalid_argument_text("save_settings", argument, reason)) return true;
  }
  return false;
}

struct ArgumentCase {
  const char* name;
  nlohmann::json payload;
  const char* argument;
};

TEST_F(Dispatch, SaveSettingsArgumentsThatCannotBeDecodedTouchNothing) {
  // Each case names the first argument that fails. "both wrong" expects key, so key is checked
  // before confirmed.
  const ArgumentCase cases[] = {
      {"neither", nlohmann::json::object(), "key"},
      {"payload not an object", nullptr, "key"},
      {"key not a string", {{"key", 12345}, {"confirmed", true}}, "key"},
      {"key null", {{"key", nullptr}, {"confirmed", true}}, "key"},
      {"key a string, confirmed missing", {{"key", "sk-live-0123456789abcdef"}}, "confirmed"},
      {"confirmed as a string", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", "true"}}, "confirmed"},
      {"confirmed as a number", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", 1}}, "confirmed"},
      {"both wrong", {{"key", false}, {"confirmed", "yes"}}, "key"},
  };
  auto h = handler();
  for (const auto& c : cases) {
    auto a = run(h, "save_settings", c.payload);
    ASSERT_FALSE(a->ok()) << c.name;
    EXPECT_TRUE(is_argument_error(a->error_text(), c.argument)) << c.name << ": " << a->error_text();
  }
  // No event, no store access and no lock use happened: the lock is not abandoned and can still be
  // taken.
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(store.reads() + store.writes(), 0);
  EXPECT_FALSE(lock.abandoned());
  EXPECT_TRUE(lock.try_begin());
}

TEST_F(Dispatch, ArgumentErrorDoesNotWaitForTheLock) {
  // Even while another operation holds the lock, a bad argument is reported as such.
  std::optional<settings::OperationGuard> held = lock.try_begin();
  auto h = handler();
  auto a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}});
  // A missing confirmed is reported as an argument error, not as busy. Only the well-formed save
  // after it meets the held lock.
  EXPECT_TRUE(is_argument_error(a->error_text(), "confirmed")) << a->error_text();
  a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}});
  EXPECT_EQ(a->error_text(), "请等待当前操作完成。");
}

// Lets n callers through only together; false when they did not all arrive in time.
class Rendezvous {
 public:
  explicit Rendezvous(int n) : waiting_(n) {}
  // Each arrival lowers the count and wakes the others. Every caller returns true once all n have
  // arrived, or false if 10 seconds pass first.
  bool arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    --waiting_;
    cv_.notify_all();
    return cv_.wait_for(lock, 10s, [&] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

TEST_F(Dispatch, TwoLoadUsageCallsRunSideBySide) {
  Rendezvous both(2);
  std::atomic<int> n{0};
  // Each body takes its own number, then waits for the other. If the two calls ran one after the
  // other, the first would time out and fail with "not side by side".
  bodies.load_usage = [&]() -> Result<std::string> {
    const int mine = ++n;
    if (!both.arrive_and_wait()) return fail("not side by side");
    return std::string(R"({"remaining_usd":)") + std::to_string(mine) +
           R"(,"remaining_percent":null,"today_usd":null,"basis":"日限额"})";
  };
  auto h = handler();
  Call first = call(h, "load_usage");
  // load_usage ignores an argument it does not expect.
  Call second = call(h, "load_usage", {{"ignored", 1}});
  ASSERT_TRUE(first.handled && second.handled);
  ASSERT_TRUE(first.answer->wait());
  ASSERT_TRUE(second.answer->wait());
  EXPECT_TRUE(first.answer->ok()) << first.answer->body();
  EXPECT_TRUE(second.answer->ok()) << second.answer->body();
  // Different bodies show that both calls ran the body, each with its own number.
  EXPECT_NE(first.answer->body(), second.answer->body());
}

TEST_F(Dispatch, ResultsOfTheOtherBodiesGoOutAsTheyCame) {
  bodies.load_usage = [] { return Result<std::string>(std::string(R"({"remaining_usd":null})")); };
  bodies.check_update = [](platform::frame::AppHandle&) {
    return Result<std::string>(std::string(R"({"current":"0.5.6","available":null})"));
  };
  auto h = handler();
  // The body's JSON reaches the answer verbatim.
  auto a = run(h, "check_update");
  EXPECT_TRUE(a->ok());
  EXPECT_EQ(a->body(), R"({"current":"0.5.6","available":null})");
  a = run(h, "load_usage");
  EXPECT_EQ(a->body(), R"({"remaining_usd":null})");
}

TEST_F(Dispatch, ErrorTextsOfTheOtherBodiesPassUnchanged) {
  bodies.load_usage = [] { return Result<std::string>(fail("请先保存 API Key。")); };
  bodies.check_update = [](platform::frame::AppHandle&) {
    return Result<std::string>(fail("更新检查暂不可用。"));
  };
  bodies.install_update = [](platform::frame::AppHandle&) { return Result<void>(fail("更新暂不可用。")); };
  bodies.launch_codex = [](platform::frame::AppHandle&) {
    return Result<std::string>(fail("请等待当前操作完成。"));
  };
  auto h = handler();
  EXPECT_EQ(run(h, "load_usage")->error_text(), "请先保存 API Key。");
  EXPECT_EQ(run(h, "check_update")->error_text(), "更新检查暂不可用。");
  EXPECT_EQ(run(h, "install_update")->error_text(), "更新暂不可用。");
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "请等待当前操作完成。");
  EXPECT_TRUE(app->exit_codes().empty());  // a failed launch leaves the application open
}

TEST_F(Dispatch, InstallUpdateSuccessAnswersNull) {
  bodies.install_update = [](platform::frame::AppHandle&) { return Result<void>(); };
  auto h = handler();
  auto a = run(h, "install_update");
  EXPECT_TRUE(a->ok());
  // A successful install has no value, so the answer is JSON null.
  EXPECT_EQ(a->body(), "null");
}

TEST_F(Dispatch, SuccessfulLaunchAsksForExitBeforeItAnswers) {
  bodies.launch_codex = [](platform::frame::AppHandle& handle) {
    handle.emit("setup-progress", R"({"message":"正在打开 Codex 桌面版…"})");
    return Result<std::string>(std::string(R"({"message":"Codex 已启动。","masked_key":"sk-••••cdef"})"));
  };
  auto h = handler();
  auto a = run(h, "launch_codex");
  EXPECT_TRUE(a->ok());
  EXPECT_EQ(a->body(), R"({"message":"Codex 已启动。","masked_key":"sk-••••cdef"})");
  // The order matters: the body's event, then exit with code 0, then the answer. The exit request
  // goes out before the answer.
  EXPECT_EQ(app->log(), (std::vector<std::string>{"emit:setup-progress", "exit:0", "answer"}));
}

TEST_F(Dispatch, BodiesThatBreakDownGetTheirCommandsText) {
  // Every kind of thrown value, whether a standard exception, an int or bad_alloc, maps to its
  // command's fixed text. A throwing launch does not ask for exit.
  bodies.load_usage = []() -> Result<std::string> { throw std::runtime_error("x"); };
  bodies.launch_codex = [](platform::frame::AppHandle&) -> Result<std::string> {
    throw std::runtime_error("x");
  };
  bodies.check_update = [](platform::frame::AppHandle&) -> Result<std::string> { throw 42; };
  bodies.install_update = [](platform::frame::AppHandle&) -> Result<void> { throw std::bad_alloc(); };
  auto h = handler();
  EXPECT_EQ(run(h, "load_usage")->error_text(), "用量读取意外结束。");
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "启动过程意外结束，请重试。");
  EXPECT_EQ(run(h, "check_update")->error_text(), "更新检查意外结束。");
  EXPECT_EQ(run(h, "install_update")->error_text(), "更新过程意外结束，请重试。");
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST_F(Dispatch, MissingBodiesNeverPretendToSucceed) {
  // Bodies left unset get the same texts as bodies that throw.
  auto h = handler();  // no bodies at all
  EXPECT_EQ(run(h, "load_usage")->error_text(), "用量读取意外结束。");
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "启动过程意外结束，请重试。");
  EXPECT_EQ(run(h, "check_update")->error_text(), "更新检查意外结束。");
  EXPECT_EQ(run(h, "install_update")->error_text(), "更新过程意外结束，请重试。");
  EXPECT_TRUE(app->exit_codes().empty());
}

TEST_F(Dispatch, SaveBodyThatBreaksDownAbandonsTheLock) {
  store.throw_on_write(true);
  auto h = handler();
  // A store write that throws while the save holds the lock leaves the lock abandoned rather than
  // free.
  auto a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}});
  EXPECT_EQ(a->error_text(), "设置过程意外结束，请重试。");
  EXPECT_TRUE(lock.abandoned());

  store.throw_on_write(false);
  const auto events_before = app->events().size();
  // Once the lock is abandoned, every later save is refused as busy without writing or emitting.
  // The single write counted is the one that threw.
  for (int i = 0; i < 2; ++i) {
    a = run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}});
    EXPECT_EQ(a->error_text(), "请等待当前操作完成。");
  }
  EXPECT_EQ(app->events().size(), events_before);
  EXPECT_EQ(store.writes(), 1);

  // load_settings still answers while the lock is abandoned, and finds no key stored.
  Call c = call(h, "load_settings");
  ASSERT_TRUE(c.answer->answered());
  EXPECT_TRUE(c.answer->ok());
  EXPECT_EQ(c.answer->body(), R"({"configured":false,"masked_key":null})");
}

TEST_F(Dispatch, LaunchBodyThatBreaksDownHoldingTheLockBlocksLaterSaves) {
  bodies.launch_codex = [this](platform::frame::AppHandle&) -> Result<std::string> {
    // The body takes the lock itself, then throws while holding it. Later saves and launches are
    // refused as busy, while load_settings still answers.
    std::optional<settings::OperationGuard> guard = lock.try_begin();
    if (!guard) return fail(std::string(settings::kBusyText));
    throw std::runtime_error("launch broke down");
  };
  auto h = handler();
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "启动过程意外结束，请重试。");
  EXPECT_TRUE(app->exit_codes().empty());
  EXPECT_EQ(run(h, "save_settings", {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}})->error_text(),
            "请等待当前操作完成。");
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "请等待当前操作完成。");
  Call c = call(h, "load_settings");
  EXPECT_TRUE(c.answer->answered() && c.answer->ok());
}

TEST(ExitAfterLaunch, OnlyASuccessAsksForExit) {
  RecordingAppHandle app;
  // A failed launch result passes through with no exit request. A success comes back unchanged
  // after exit code 0 is requested.
  Result<std::string> failed = detail::exit_after_launch(Result<std::string>(fail("x")), app);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(app.exit_codes().empty());
  Result<std::string> ok = detail::exit_after_launch(Result<std::string>(std::string("{}")), app);
  EXPECT_EQ(*ok, "{}");
  EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace qm::main::dispatch
