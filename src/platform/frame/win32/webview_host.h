#pragma once
// The web view of one window on WebView2: creates its controller in the window, answers every
// request to the program's own origin from the asset table, carries page calls in and answers
// and events out as web messages through the shared bridge, and follows the window's size.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <functional>
#include <memory>

#include "common/result.h"
#include "context/app_context.h"
#include "context/asset_serving.h"
#include "platform/frame/bridge.h"
#include "platform/frame/win32/com.h"
#include "platform/frame/win32/webview2_abi.h"

namespace qm::platform::frame::win32 {

struct WebViewSetup {
  const context::AppContext* context = nullptr;  // outlives the host
  context::WindowSettings settings;
  CommandHandler handler;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<MainThread> main_thread;
  Bridge::AbnormalEnd abnormal_end;
};

class WebViewHost : public std::enable_shared_from_this<WebViewHost> {
 public:
  using Ready = std::function<void(Result<void, Diagnostic>)>;

  explicit WebViewHost(WebViewSetup setup);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  // Asks `environment` for a controller in `parent`. `ready` follows once, on this thread:
  // with success once the page is being loaded, or with the error's text.
  void start(webview2::ICoreWebView2Environment* environment, HWND parent, Ready ready);
  void resize(const RECT& client);
  void focus();
  // Stops the bridge, removes the handlers and closes the controller; idempotent.
  void close();

  Bridge* bridge() const { return bridge_.get(); }

 private:
  Result<void, Diagnostic> attach(webview2::ICoreWebView2Controller* controller);
  HRESULT on_resource_request(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
  // A response for `answer`, with its body or without one; none when the web view makes none.
  ComRef<webview2::ICoreWebView2WebResourceResponse> make_response(const context::AssetResponse& answer,
                                                                   bool with_body);
  HRESULT on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
  void post_to_page(std::string_view function, const std::string& arguments);

  WebViewSetup setup_;
  std::shared_ptr<Bridge> bridge_;
  ComRef<webview2::ICoreWebView2Environment> environment_;
  ComRef<webview2::ICoreWebView2Controller> controller_;
  ComRef<webview2::ICoreWebView2> webview_;
  webview2::EventRegistrationToken resource_token_{};
  webview2::EventRegistrationToken message_token_{};
  webview2::EventRegistrationToken navigation_token_{};
  webview2::EventRegistrationToken new_window_token_{};
  bool subscribed_ = false;
  bool closed_ = false;
  RECT pending_bounds_{};
};

// The filter under which WebView2 hands the page's requests to the frame: every address of the origin.
std::wstring resource_filter();

}  // namespace qm::platform::frame::win32
