/*
 * Test doubles for the WebView2 COM objects. Each Stub class fills in its interface from a shared
 * method list, and each Fake subclass overrides only the calls the frame makes, recording
 * arguments in public fields that a test reads back. The objects nest by value: FakeController
 * holds a FakeWebView, which holds a FakeSettings, and each getter hands out a pointer to that
 * member after an AddRef. FakeEnvironment holds the controller-creation handler until the test
 * calls complete, and it keeps every response it creates. Event handlers are stored per token, so
 * a test can fetch the live handler, invoke it with Fake*Args, and read the count left when it was
 * removed.
 */
#pragma once
// Test doubles of the WebView2 objects, declared from our own interface declarations: every
// method not overridden answers E_NOTIMPL. Each double counts its references and never deletes
// itself, so that a test can check that everything it handed out came back.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frame/win32/webview2_abi.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace qm::platform::frame::win32::fakes {

using namespace webview2;

// Expands one entry of a QM_W2_*_METHODS list into an override that returns E_NOTIMPL; these
// bodies ignore their arguments, which is why the unused-parameter warning is switched off for the
// namespace.
#define QM_FAKE_NOT_IMPLEMENTED(name, params) \
  HRESULT STDMETHODCALLTYPE name params override { return E_NOTIMPL; }

// Supplies IUnknown for a single interface. QueryInterface accepts only IID_IUnknown and that
// interface's own kIid, adding a reference on success; any other IID clears the out pointer and
// gives E_NOINTERFACE. AddRef and Release only move the counter, so a member or stack double stays
// valid at any count.
template <class Interface>
class Counted : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // The test's own reference.
  ULONG references = 1;
};

// Makes a copy with CoTaskMemAlloc, as WebView2 getters return strings that callers free with
// CoTaskMemFree; for L"ab" it allocates three wchar_t and ends the copy with a null.
inline wchar_t* co_task_copy(const std::wstring& text) {
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = L'\0';
  return out;
}

// Holds a handler the way the runtime does: one reference from add_X to remove_X.
template <class Handler>
struct Subscription {
  Handler* handler = nullptr;
  // ~0u means no removal yet; afterwards it holds what Release returned, for example 1 for a
  // handler that started at 1 and was added once.
  ULONG references_left_at_removal = ~0u;  // what the final Release returned
  bool removed = false;
};

class StubSettings : public Counted<ICoreWebView2Settings> {
 public:
  QM_W2_SETTINGS_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

// Stores each of the four settings the frame sets under a short key, so a test can check, for
// instance, that values["dev-tools"] is false; every other setting still answers E_NOTIMPL.
class FakeSettings : public StubSettings {
 public:
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return set("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return set("web-message", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set("dev-tools", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set("zoom", v); }
  std::map<std::string, bool> values;

 private:
  HRESULT set(const char* name, BOOL v) {
    values[name] = v != FALSE;
    return S_OK;
  }
};

class StubWebView : public Counted<ICoreWebView2> {
 public:
  QM_W2_WEBVIEW_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeWebView : public StubWebView {
 public:
  // The settings object is a member of the web view, and each call adds one reference to it, so
  // every call needs its own Release for the count to return to 1.
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings.AddRef();
    *out = &settings;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigated.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.push_back(json);
    return S_OK;
  }
  // Filters are kept in call order, so a test can compare what was added against removed_filters.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(const LPCWSTR uri,
                                                          const WebResourceContext kind) override {
    filters.emplace_back(uri, kind);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(const LPCWSTR uri,
                                                             const WebResourceContext kind) override {
    removed_filters.emplace_back(uri, kind);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* token) override {
    return add(resources, h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return remove(resources, token);
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(messages, h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return remove(messages, token);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(navigations, h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return remove(navigations, token);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add(new_windows, h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return remove(new_windows, token);
  }

  FakeSettings settings;
  std::vector<std::wstring> navigated;
  std::vector<std::wstring> posted;
  std::vector<std::pair<std::wstring, WebResourceContext>> filters, removed_filters;
  std::map<std::int64_t, Subscription<ICoreWebView2WebResourceRequestedEventHandler>> resources;
  std::map<std::int64_t, Subscription<ICoreWebView2WebMessageReceivedEventHandler>> messages;
  std::map<std::int64_t, Subscription<ICoreWebView2NavigationStartingEventHandler>> navigations;
  std::map<std::int64_t, Subscription<ICoreWebView2NewWindowRequestedEventHandler>> new_windows;

  // Returns the handler of the lowest token not yet removed, or null if none is left; tokens rise
  // from 100, so with one subscription this is the one the frame registered.
  template <class Handler>
  static Handler* live(const std::map<std::int64_t, Subscription<Handler>>& subscriptions) {
    for (const auto& [token, s] : subscriptions)
      if (!s.removed) return s.handler;
    return nullptr;
  }

 private:
  template <class Handler>
  HRESULT add(std::map<std::int64_t, Subscription<Handler>>& to, Handler* h, EventRegistrationToken* token) {
    h->AddRef();
    token->value = next_token_++;
    to[token->value].handler = h;
    return S_OK;
  }
  template <class Handler>
  HRESULT remove(std::map<std::int64_t, Subscription<Handler>>& from, EventRegistrationToken token) {
    auto it = from.find(token.value);
    if (it == from.end() || it->second.removed) return E_INVALIDARG;
    it->second.removed = true;
    it->second.references_left_at_removal = it->second.handler->Release();
    return S_OK;
  }
  std::int64_t next_token_ = 100;
};

class StubController : public Counted<ICoreWebView2Controller> {
 public:
  QM_W2_CONTROLLER_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeController : public StubController {
 public:
  // Hands out the embedded web view with a reference added; each call needs a matching Release.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    webview.AddRef();
    *out = &webview;
    return S_OK;
  }
  // Every rectangle is kept in order, so the last entry is the size after the most recent resize.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds.push_back(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override {
    ++focus_moves;
    return S_OK;
  }
  // Only counts the call; the web view and its subscriptions stay as they were.
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closes;
    return S_OK;
  }
  FakeWebView webview;
  std::vector<RECT> bounds;
  bool visible = false;
  int focus_moves = 0;
  int closes = 0;
};

class StubResponse : public Counted<ICoreWebView2WebResourceResponse> {
 public:
  QM_W2_RESOURCE_RESPONSE_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeResponse : public StubResponse {
 public:
  // What CreateWebResourceResponse received, including the body read from the stream, for the test
  // to compare.
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  std::string body;
};

class StubEnvironment : public Counted<ICoreWebView2Environment> {
 public:
  QM_W2_ENVIRONMENT_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeEnvironment : public StubEnvironment {
 public:
  // Does not call the handler; it keeps one reference in pending until the test calls complete, so
  // the test decides when creation finishes and with what result.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    parents.push_back(parent);
    handler->AddRef();
    pending = handler;
    return S_OK;
  }
  // Status, reason and headers are copied first, with null taken as empty. With refuse_bodies set
  // and a stream given, it returns E_OUTOFMEMORY, leaves *out unset, and the unique_ptr frees the
  // response. Otherwise the stream is rewound and read in 4096-byte chunks until a read fails or
  // returns 0 bytes; a 10000-byte body takes three reads plus one empty one. The list keeps
  // ownership, and the AddRef is the caller's reference, so the response is handed out with a
  // count of 2.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    auto response = std::make_unique<FakeResponse>();
    response->status = status;
    response->reason = reason ? reason : L"";
    response->headers = headers ? headers : L"";
    if (content && refuse_bodies) return E_OUTOFMEMORY;
    if (content) {
      LARGE_INTEGER zero{};
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0)
        response->body.append(buffer, read);
    }
    response->AddRef();
    *out = response.get();
    responses.push_back(std::move(response));
    return S_OK;
  }
  // Completes the pending controller creation the way the runtime does: Invoke, then Release.
  ULONG complete(HRESULT result, ICoreWebView2Controller* controller) {
    // pending is cleared before Invoke, so a handler that starts another creation inside Invoke
    // leaves that new one pending; a creation must be pending when this is called. The value
    // returned is what the handler's Release gave.
    auto* handler = pending;
    pending = nullptr;
    handler->Invoke(result, controller);
    return handler->Release();
  }
  std::vector<HWND> parents;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* pending = nullptr;
  // Every response with a body is refused, as when memory runs out.
  bool refuse_bodies = false;
  std::vector<std::unique_ptr<FakeResponse>> responses;
};

class StubRequest : public Counted<ICoreWebView2WebResourceRequest> {
 public:
  QM_W2_RESOURCE_REQUEST_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeRequest : public StubRequest {
 public:
  // Without an address the request cannot tell it.
  explicit FakeRequest(std::optional<std::wstring> uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    if (!uri_) {
      *out = nullptr;
      return E_FAIL;
    }
    *out = co_task_copy(*uri_);
    return S_OK;
  }

 private:
  std::optional<std::wstring> uri_;
};

class StubResourceArgs : public Counted<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  QM_W2_RESOURCE_REQUESTED_ARGS_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeResourceArgs : public StubResourceArgs {
 public:
  // Passing false makes get_Request fail, which tests a request that cannot be read separately
  // from a request that has no address.
  explicit FakeResourceArgs(std::optional<std::wstring> uri, bool request_readable = true)
      : request(std::move(uri)), request_readable_(request_readable) {}
  // Drops the reference taken in put_Response.
  ~FakeResourceArgs() {
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    if (!request_readable_) {
      *out = nullptr;
      return E_FAIL;
    }
    request.AddRef();
    *out = &request;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // AddRef comes before releasing the old response, so putting the same response twice keeps it
    // alive.
    r->AddRef();
    if (response) response->Release();
    response = r;
    return S_OK;
  }
  FakeRequest request;
  ICoreWebView2WebResourceResponse* response = nullptr;

 private:
  bool request_readable_;
};

class StubMessageArgs : public Counted<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  QM_W2_WEB_MESSAGE_ARGS_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeMessageArgs : public StubMessageArgs {
 public:
  FakeMessageArgs(std::wstring source, std::optional<std::wstring> text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = co_task_copy(source_);
    return S_OK;
  }
  // A message with no text stands for one that is not a string: the call gives E_INVALIDARG and a
  // null.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!text_) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    *out = co_task_copy(*text_);
    return S_OK;
  }

 private:
  std::wstring source_;
  std::optional<std::wstring> text_;
};

class StubNavigationArgs : public Counted<ICoreWebView2NavigationStartingEventArgs> {
 public:
  QM_W2_NAVIGATION_STARTING_ARGS_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

// Event arguments that tell the address they are about.
template <class Stub>
class WithUri : public Stub {
 public:
  explicit WithUri(std::wstring uri) : uri_(std::move(uri)) {}
  // Never fails, and each call returns a fresh copy for the caller to free.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = co_task_copy(uri_);
    return S_OK;
  }

 private:
  std::wstring uri_;
};

class FakeNavigationArgs : public WithUri<StubNavigationArgs> {
 public:
  using WithUri::WithUri;
  // Keeps the last value set, so a test sees whether the navigation was blocked.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel = v != FALSE;
    return S_OK;
  }
  bool cancel = false;
};

class StubNewWindowArgs : public Counted<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  QM_W2_NEW_WINDOW_ARGS_METHODS(QM_FAKE_NOT_IMPLEMENTED)
};

class FakeNewWindowArgs : public WithUri<StubNewWindowArgs> {
 public:
  using WithUri::WithUri;
  // Keeps the last value set, so a test sees whether the frame claimed the new-window request.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled = v != FALSE;
    return S_OK;
  }
  bool handled = false;
};

#undef QM_FAKE_NOT_IMPLEMENTED

}  // namespace qm::platform::frame::win32::fakes

#pragma GCC diagnostic pop
