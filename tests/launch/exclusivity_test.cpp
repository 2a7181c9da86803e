// The launch through the program's command dispatch: while it runs, a second launch, a save
// and an update installation fail at once with the busy text; a launch that ends abnormally
// abandons the lock and the page gets the launch's abnormal-end text; a success asks for the
// exit before it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "launch/fake_world.h"
#include "launch/launch_flow.h"
#include "main/dispatch/invoke_handler.h"
#include "support/fake_credential_store.h"
#include "support/recording_answer.h"
#include "updates/update_install.h"

namespace qm::launch {
namespace {

using namespace std::chrono_literals;
using testing::FakeWorld;

// A gate the installation step waits at until the test opens it.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool wait_for_arrival() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return arrived_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

class LaunchCommand : public ::testing::Test, protected qm::testing::CommandCaller {
 protected:
  qm::testing::FakeCredentialStore store;
  FakeWorld world;

  platform::frame::CommandHandler handler(settings::OperationLock& lock) {
    world.lock = &lock;
    main::dispatch::CommandBodies bodies;
    bodies.launch_codex = [this](platform::frame::AppHandle& handle) {
      return run_launch(handle, world.deps());
    };
    bodies.install_update = [](platform::frame::AppHandle& handle) {
      updates::UpdateCache cache;
      return updates::run_update_install(handle, updates::UpdaterSettings{}, cache,
                                         updates::PackageInstallDeps{});
    };
    settings::SettingsServices services;
    services.store = &store;
    services.lock = &lock;
    services.start_policy_refresh = [](std::string) {};
    return main::dispatch::make_invoke_handler(std::move(bodies), std::move(services));
  }

  const nlohmann::json save_payload = {{"key", "sk-live-0123456789abcdef"}, {"confirmed", true}};
};

// The update installation takes the process's own lock, so this case uses that lock too.
TEST_F(LaunchCommand, EverythingElseIsBusyWhileALaunchRunsThenTheLaunchEndsTheProgram) {
  auto h = handler(settings::process_operation_lock());
  Gate gate;
  world.during_install = [&] { gate.arrive_and_wait(); };

  auto [handled, first] = call(h, "launch_codex");
  EXPECT_TRUE(handled);
  ASSERT_TRUE(gate.wait_for_arrival());

  for (const char* command : {"launch_codex", "install_update"}) {
    auto busy = run(h, command);
    EXPECT_FALSE(busy->ok()) << command;
    EXPECT_EQ(busy->error_text(), "请等待当前操作完成。") << command;
  }
  auto save = run(h, "save_settings", save_payload);
  EXPECT_FALSE(save->ok());
  EXPECT_EQ(save->error_text(), "请等待当前操作完成。");
  EXPECT_EQ(store.writes(), 0);
  // The second launch never got as far as the key.
  const std::vector<std::string> calls = world.log();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_key"), 1);
  EXPECT_TRUE(app->exit_codes().empty());

  gate.open();
  ASSERT_TRUE(first->wait());
  ASSERT_TRUE(first->ok()) << first->body();
  EXPECT_EQ(first->body(), R"({"message":"Codex 已启动。","masked_key":"sk-••••cdef"})");
  // Exit with code 0 is asked for before the answer goes out.
  std::vector<std::string> log = app->log();
  const auto exit_at = std::find(log.begin(), log.end(), "exit:0");
  ASSERT_NE(exit_at, log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "exit:0"), 1);
  EXPECT_EQ(log.back(), "answer");
  EXPECT_EQ(std::next(exit_at), std::prev(log.end()));

  // The lock was released: saving works again.
  EXPECT_TRUE(run(h, "save_settings", save_payload)->ok());
}

TEST_F(LaunchCommand, FailedLaunchLeavesTheProgramOpen) {
  settings::OperationLock lock;
  auto h = handler(lock);
  world.answer("codex-running", {{true}});
  auto answer = run(h, "launch_codex");
  EXPECT_FALSE(answer->ok());
  EXPECT_EQ(answer->error_text(), "Codex 已在运行。请退出后再点击启动，以应用 API Key 和 CC Switch 配置。");
  EXPECT_TRUE(app->exit_codes().empty());
  EXPECT_TRUE(run(h, "save_settings", save_payload)->ok());
}

TEST_F(LaunchCommand, AbnormalEndAbandonsTheLockAndThePageIsTold) {
  settings::OperationLock lock;
  auto h = handler(lock);
  // As when an installation thread cannot be started.
  world.during_install = [] {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };

  auto answer = run(h, "launch_codex");
  EXPECT_FALSE(answer->ok());
  EXPECT_EQ(answer->error_text(), "启动过程意外结束，请重试。");
  EXPECT_TRUE(app->exit_codes().empty());
  EXPECT_TRUE(lock.abandoned());

  world.during_install = nullptr;
  EXPECT_EQ(run(h, "launch_codex")->error_text(), "请等待当前操作完成。");
  EXPECT_EQ(run(h, "save_settings", save_payload)->error_text(), "请等待当前操作完成。");
  EXPECT_EQ(store.writes(), 0);
  EXPECT_TRUE(app->exit_codes().empty());
}

}  // namespace
}  // namespace qm::launch
