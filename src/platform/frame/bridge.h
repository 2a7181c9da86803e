#pragma once
// The page <-> native bridge of one web view: page messages in, answers and events
// out as calls of the page's own `window.__qm_bridge` functions, which each frame carries
// its own way (an evaluated script, a web message). Lives on the main thread; answer
// channels and emits from other threads are queued to it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/permissions.h"
#include "platform/frame/invocation.h"
#include "platform/frame/main_thread.h"

namespace qm::platform::frame {

class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  // One call of `window.__qm_bridge.<function>` ("answer" or "event") in the page; `arguments`
  // are JSON texts joined by ", ".
  using PageCall = std::function<void(std::string_view function, const std::string& arguments)>;
  // Called when the handler throws: the frame treats it as an abnormal end.
  using AbnormalEnd = std::function<void(const std::string& report)>;

  Bridge(const context::PermissionChecker& permissions, CommandHandler handler,
         std::shared_ptr<AppHandle> app, std::shared_ptr<MainThread> main_thread, PageCall call_page,
         AbnormalEnd abnormal_end);

  // A new page was committed: earlier answers and listeners belong to the old one.
  void page_loaded();
  // One message text from the page (main thread).
  void on_message(std::string_view text, const context::CallOrigin& origin);
  // Sends an event to this page's listeners (main thread). Invalid JSON is dropped.
  void emit(std::string_view event, std::string_view payload_json);
  // Stops all output (the web view is gone).
  void detach();

  std::size_t listener_count() const { return listeners_.size(); }

 private:
  class Channel;
  struct Listener {
    std::string event;
    nlohmann::json handler;
  };

  // `value_json` is complete JSON text.
  void deliver(std::uint64_t generation, const nlohmann::json& id, bool ok, const std::string& value_json);
  void frame_command(const std::string& command, const nlohmann::json& payload,
                     const std::shared_ptr<Channel>& answer);

  const context::PermissionChecker& permissions_;
  CommandHandler handler_;
  std::shared_ptr<AppHandle> app_;
  std::shared_ptr<MainThread> main_thread_;
  PageCall call_page_;
  AbnormalEnd abnormal_end_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_listener_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
  bool detached_ = false;
};

// Event names: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace qm::platform::frame
