/*
 * Hosts one window's WebView2 view. start asks the environment for a controller, and when it
 * arrives attach configures the settings, builds the Bridge, registers four event handlers and
 * navigates to the start address, reporting through ready at most once. After that,
 * on_resource_request answers the origin's requests from the asset table and
 * on_navigation_starting keeps the view on the origin. Web messages flow into the bridge, and
 * post_to_page carries the bridge's calls back to the page. Every callback holds only a weak
 * reference and does nothing once the host is gone; close undoes the registration, and the
 * destructor runs it.
 */
#include "platform/frame/win32/webview_host.h"

#include <shlwapi.h>

#include <optional>
#include <string>

#include "platform/frame/frame.h"
#include "platform/frame/page_channel.h"
#include "platform/win32/utf16.h"

namespace qm::platform::frame::win32 {
namespace {

using namespace webview2;
using platform::win32::to_utf16;
using platform::win32::to_utf8_lenient;

// Joins the content type and the extra headers into one CRLF-separated block. For example, content
// type "text/html" with header ("Cache-Control", "no-cache") gives "Content-Type:
// text/html\r\nCache-Control: no-cache". Text that fails UTF-16 conversion yields no headers at
// all.
std::wstring response_headers(const context::AssetResponse& answer) {
  std::string text = "Content-Type: " + answer.content_type;
  for (const auto& [name, value] : answer.headers) text += "\r\n" + name + ": " + value;
  return to_utf16(text).value_or(std::wstring());
}

// The answer to a request of the origin whose address cannot be read.
context::AssetResponse unreadable_request_answer() {
  context::AssetResponse answer;
  answer.status = 500;
  answer.content_type = "text/plain";
  answer.body = "the request's address cannot be read";
  return answer;
}

// The request's address; none when it cannot be read.
std::optional<std::string> request_address(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  // A failed call and a null request both count as unreadable.
  if (FAILED(args->get_Request(request.put())) || !request) return std::nullopt;
  CoTaskString uri;
  if (FAILED(request->get_Uri(uri.put())) || !uri.get()) return std::nullopt;
  return to_utf8_lenient(uri.get());
}

}  // namespace

std::wstring resource_filter() { return to_utf16(std::string(kOrigin) + "/*").value_or(std::wstring()); }

WebViewHost::WebViewHost(WebViewSetup setup) : setup_(std::move(setup)) {}

// close() is idempotent, so if it was already called explicitly this does nothing.
WebViewHost::~WebViewHost() { close(); }

void WebViewHost::start(ICoreWebView2Environment* environment, HWND parent, Ready ready) {
  // Kept because make_response needs the environment to create responses; close() drops it.
  environment_ = ComRef<ICoreWebView2Environment>::share(environment);
  // The parent's client area is remembered until a controller exists; resize() may update it in
  // the meantime and attach() applies it.
  GetClientRect(parent, &pending_bounds_);
  // The callbacks keep only a weak reference, so a pending completion never keeps the host alive.
  // The host must be owned by a shared_ptr, otherwise self is empty and the completion does
  // nothing.
  std::weak_ptr<WebViewHost> self = weak_from_this();
  // Shared between finish and the completion handler so that ready runs at most once. This holds
  // whether the failure is returned synchronously by the call below or reported later by the
  // handler.
  auto answered = std::make_shared<bool>(false);
  auto finish = [ready = std::move(ready), answered](Result<void, Diagnostic> result) {
    if (*answered) return;
    *answered = true;
    ready(std::move(result));
  };
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [self, finish, answered](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        auto host = self.lock();
        // A second completion changes nothing: the web view has its controller.
        if (!host || host->closed_ || *answered) return S_OK;
        // A success code with a null controller is treated as a failure too.
        if (FAILED(result) || !controller) {
          finish(diagnose("the web view cannot be created (" + hresult_text(result) + ")"));
          return S_OK;
        }
        // ready receives attach's own result, so success is reported only after navigation has
        // been requested.
        finish(host->attach(controller));
        return S_OK;
      });
  const HRESULT hr = environment->CreateCoreWebView2Controller(parent, handler.get());
  // A failure returned straight away means the handler may never run, so finish reports it now and
  // marks the answer as given.
  if (FAILED(hr)) finish(diagnose("the web view cannot be created (" + hresult_text(hr) + ")"));
}

Result<void, Diagnostic> WebViewHost::attach(ICoreWebView2Controller* controller) {
  // Stored before anything can fail, so close(), run at the latest by the destructor, still closes
  // the controller when attach returns an error.
  controller_ = ComRef<ICoreWebView2Controller>::share(controller);
  if (FAILED(controller->get_CoreWebView2(webview_.put())) || !webview_)
    return diagnose("the web view cannot be created (no web view in its controller)");

  ComRef<ICoreWebView2Settings> settings;
  // Settings are applied only when they can be read; otherwise the web view keeps its defaults and
  // attach carries on.
  if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(setup_.settings.javascript_disabled ? FALSE : TRUE);
    // Web messages stay on whatever the window settings say, because on_web_message and
    // post_to_page depend on them.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsZoomControlEnabled(setup_.settings.zoom_hotkeys_enabled ? TRUE : FALSE);
  }

  std::weak_ptr<WebViewHost> self = weak_from_this();
  // The bridge reaches the page through post_to_page via a weak reference. It therefore does not
  // keep the host alive, and its calls are dropped once the host is gone.
  bridge_ = std::make_shared<Bridge>(
      setup_.context->permissions, setup_.handler, setup_.app, setup_.main_thread,
      [self](std::string_view function, const std::string& arguments) {
        if (auto host = self.lock()) host->post_to_page(function, arguments);
      },
      setup_.abnormal_end);

  auto on_resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        auto host = self.lock();
        return host ? host->on_resource_request(args) : S_OK;
      });
  auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
      [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto host = self.lock();
        return host ? host->on_web_message(args) : S_OK;
      });
  auto on_navigation = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        auto host = self.lock();
        return host ? host->on_navigation_starting(args) : S_OK;
      });
  auto on_new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // The program has one window: every request for another is handled by opening none.
        return args ? args->put_Handled(TRUE) : E_INVALIDARG;
      });
  const std::wstring filter = resource_filter();
  // Registration stops at the first failure; tokens of handlers never added keep their zero value.
  if (FAILED(webview_->AddWebResourceRequestedFilter(filter.c_str(), WebResourceContext::kAll)) ||
      FAILED(webview_->add_WebResourceRequested(on_resource.get(), &resource_token_)) ||
      FAILED(webview_->add_WebMessageReceived(on_message.get(), &message_token_)) ||
      FAILED(webview_->add_NavigationStarting(on_navigation.get(), &navigation_token_)) ||
      FAILED(webview_->add_NewWindowRequested(on_new_window.get(), &new_window_token_))) {
    subscribed_ = true;  // remove what was added
    close();
    return diagnose("the web view's page handlers cannot be registered");
  }
  subscribed_ = true;

  // Applies the bounds from start or from the latest resize, since resize calls made before now
  // had no controller to reach.
  controller_->put_Bounds(pending_bounds_);
  controller_->put_IsVisible(TRUE);
  // The window took the focus when it was shown, before its web view existed.
  if (setup_.settings.focus) controller_->MoveFocus(MoveFocusReason::kProgrammatic);
  // If conversion or Navigate fails, attach reports an error while the handlers stay registered
  // until close() removes them.
  const auto address = to_utf16(start_address(setup_.settings));
  if (!address || FAILED(webview_->Navigate(address->c_str())))
    return diagnose("the web view cannot open the page");
  return Ok{};
}

HRESULT WebViewHost::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
  // environment_ is null after close(), so late requests are refused rather than answered.
  if (!args || !environment_) return E_INVALIDARG;
  // The filter hands over the origin's requests only. Each is answered here, since one left
  // without a response would go to the network; a request that cannot be read gets 500.
  const std::optional<std::string> address = request_address(args);
  // A readable address outside the origin gets no response here and takes its normal course.
  if (address && !is_own_origin(*address)) return S_OK;
  const context::AssetResponse answer =
      address ? context::serve_asset_request(
                    setup_.context->assets, *address,
                    context::ServeSettings{setup_.context->config.security.csp, std::string(kOrigin)})
              : unreadable_request_answer();
  // If the full response cannot be built, a bodyless 500 is tried instead; only when that also
  // fails does the handler return E_FAIL.
  ComRef<ICoreWebView2WebResourceResponse> response = make_response(answer, true);
  if (!response) response = make_response(unreadable_request_answer(), false);
  if (!response) return E_FAIL;
  return args->put_Response(response.get());
}

ComRef<ICoreWebView2WebResourceResponse> WebViewHost::make_response(const context::AssetResponse& answer,
                                                                     bool with_body) {
  // Stays null when with_body is false and is then passed as a null content stream.
  ComRef<IStream> body;
  if (with_body) {
    // The memory stream holds its own copy of the body, so answer need not outlive the response.
    body = ComRef<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                    static_cast<UINT>(answer.body.size())));
    if (!body) return {};
  }
  const std::wstring headers = response_headers(answer);
  ComRef<ICoreWebView2WebResourceResponse> response;
  // Only 200 gets the reason phrase "OK"; every other status is sent as "Internal Server Error".
  if (FAILED(environment_->CreateWebResourceResponse(body.get(), answer.status,
                                                     answer.status == 200 ? L"OK" : L"Internal Server Error",
                                                     headers.c_str(), response.put())))
    response.reset();
  return response;
}

HRESULT WebViewHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (!args) return E_INVALIDARG;
  CoTaskString uri;
  // A failed call or a null URI makes the navigation unreadable, and it is cancelled just like a
  // foreign one.
  const bool readable = SUCCEEDED(args->get_Uri(uri.put())) && uri.get();
  // Only the program's own page fills the window: a navigation anywhere else (a link, a script,
  // a file dropped on the web view) is cancelled and the page stays.
  if (!readable || !is_own_origin(to_utf8_lenient(uri.get()))) return args->put_Cancel(TRUE);
  // A new page replaces the old one: its answers and listeners go with it.
  if (bridge_) bridge_->page_loaded();
  return S_OK;
}

HRESULT WebViewHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  // Messages that arrive before attach has built the bridge are ignored, and S_OK keeps WebView2
  // from seeing an error.
  if (!args || !bridge_) return S_OK;
  CoTaskString text;
  // Page calls are JSON text sent as a string; anything else is not ours.
  if (FAILED(args->TryGetWebMessageAsString(text.put())) || !text.get()) return S_OK;
  CoTaskString source;
  // A message whose source cannot be read is dropped.
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  context::CallOrigin origin;
  origin.url = to_utf8_lenient(source.get());
  // local tells the bridge whether the sender's page is on the program's origin.
  origin.local = is_own_origin(origin.url);
  // There is one web view per window, so both labels take the window's label.
  origin.window_label = setup_.settings.label;
  origin.webview_label = setup_.settings.label;
  // Text that to_utf8 cannot convert is dropped rather than passed to the bridge.
  const auto message = platform::win32::to_utf8(text.value());
  if (!message) return S_OK;
  bridge_->on_message(*message, origin);
  return S_OK;
}

void WebViewHost::post_to_page(std::string_view function, const std::string& arguments) {
  // Before attach or after close there is no page to reach, and the call is dropped.
  if (!webview_ || closed_) return;
  const auto message = to_utf16(page_call_message(function, arguments));
  if (message) webview_->PostWebMessageAsJson(message->c_str());
}

void WebViewHost::resize(const RECT& client) {
  // Recorded even when no controller exists yet, so a resize before attach is applied once the
  // controller arrives.
  pending_bounds_ = client;
  if (controller_) controller_->put_Bounds(client);
}

void WebViewHost::focus() {
  if (controller_) controller_->MoveFocus(MoveFocusReason::kProgrammatic);
}

void WebViewHost::close() {
  if (closed_) return;
  // Set first, so that the controller completion handler and post_to_page, which both check it, do
  // nothing from here on.
  closed_ = true;
  // Detaching the bridge first stops its traffic before the web view it posts to is released.
  if (bridge_) bridge_->detach();
  // Handlers and the filter are removed only once attach has set subscribed_.
  if (webview_ && subscribed_) {
    webview_->remove_WebResourceRequested(resource_token_);
    webview_->remove_WebMessageReceived(message_token_);
    webview_->remove_NavigationStarting(navigation_token_);
    webview_->remove_NewWindowRequested(new_window_token_);
    const std::wstring filter = resource_filter();
    webview_->RemoveWebResourceRequestedFilter(filter.c_str(), WebResourceContext::kAll);
  }
  // The web view reference goes first, then the controller is closed and released, and the
  // environment goes last.
  webview_.reset();
  if (controller_) controller_->Close();
  controller_.reset();
  environment_.reset();
}

}  // namespace qm::platform::frame::win32
