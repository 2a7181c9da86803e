// A stand-in for the installed WebView2 runtime's client library (EmbeddedBrowserWebView.dll),
// so that qm-agent.exe can be run under Wine through its real runtime start. It hands out the
// test doubles, completes asynchronously on the caller's thread as the runtime does, plays the
// page's first request and three page calls once the page is opened, answers an event the page
// receives with one more call ("after_cleanup"), and writes what it sees, one line each, to the
// file named by QM_STAND_IN_LOG. QM_STAND_IN_FAIL makes the start fail: "call:<hresult>" from the
// start call itself, "completion:<hresult>" in its completion.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "fake_webview2.h"

namespace {

using namespace qm::platform::frame::win32::fakes;

std::string utf8(const wchar_t* text) {
  if (!text) return "<null>";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void log(const std::string& line) {
  wchar_t path[MAX_PATH] = {};
  if (!GetEnvironmentVariableW(L"QM_STAND_IN_LOG", path, MAX_PATH)) return;
  if (std::FILE* file = _wfopen(path, L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

// Runs `work` later on this thread's message loop.
void later(TIMERPROC work) { SetTimer(nullptr, 0, 10, work); }

void CALLBACK call_after_event(HWND, UINT, UINT_PTR timer, DWORD);

class StandInWebView : public FakeWebView {
 public:
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    const std::string text = utf8(json);
    log("posted " + text);
    if (text.find(R"("bridge":"event")") != std::string::npos) later(call_after_event);
    return S_OK;
  }
};

class StandInController : public StubController {
 public:
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    webview.AddRef();
    *out = &webview;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    log("closed");
    return S_OK;
  }
  StandInWebView webview;
};

class StandInEnvironment : public FakeEnvironment {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    wchar_t kind[64] = {};
    GetClassNameW(parent, kind, 64);
    log("controller parent=" + utf8(kind));
    return FakeEnvironment::CreateCoreWebView2Controller(parent, handler);
  }
  StandInController controller;
};

StandInEnvironment environment;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_handler = nullptr;

void play_call(StandInWebView& webview, const wchar_t* call) {
  if (auto* messages = FakeWebView::live(webview.messages)) {
    FakeMessageArgs args(L"http://qm.localhost/", std::wstring(call));
    messages->Invoke(&webview, &args);
  }
}

void CALLBACK call_after_event(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  play_call(environment.controller.webview, LR"({"id":4,"cmd":"after_cleanup"})");
}

void CALLBACK play_page(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  StandInWebView& webview = environment.controller.webview;
  if (auto* resources = FakeWebView::live(webview.resources)) {
    FakeResourceArgs args(L"http://qm.localhost/");
    resources->Invoke(&webview, &args);
    if (auto* response = static_cast<FakeResponse*>(args.response)) {
      const bool csp = response->headers.find(L"Content-Security-Policy: ") != std::wstring::npos;
      log("response " + std::to_string(response->status) + " " +
          utf8(response->headers.substr(0, 23).c_str()) + (csp ? " csp" : " no-csp") +
          " bytes=" + std::to_string(response->body.size()));
    }
  }
  for (const wchar_t* call :
       {LR"({"id":1,"cmd":"plugin:event|listen","payload":{"event":"setup-progress","handler":4}})",
        LR"({"id":2,"cmd":"plugin:event|emit","payload":{"event":"setup-progress"}})",
        LR"({"id":3,"cmd":"probe"})"})
    play_call(webview, call);
}

HRESULT StandInWebView::Navigate(LPCWSTR uri) {
  log("navigate " + utf8(uri));
  later(play_page);
  return S_OK;
}

void CALLBACK complete_controller(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  environment.complete(S_OK, &environment.controller);
}

void CALLBACK complete_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* handler = environment_handler;
  environment_handler = nullptr;
  handler->Invoke(S_OK, &environment);
  handler->Release();
  if (environment.pending) later(complete_controller);
}

// The failure that QM_STAND_IN_FAIL asks for in `stage` ("call" or "completion"), else S_OK.
HRESULT failure_in(const std::string& stage) {
  char text[64] = {};
  if (!GetEnvironmentVariableA("QM_STAND_IN_FAIL", text, sizeof text)) return S_OK;
  const std::string failure = text;
  if (failure.rfind(stage + ":", 0) != 0) return S_OK;
  return static_cast<HRESULT>(std::stoul(failure.substr(stage.size() + 1), nullptr, 16));
}

void CALLBACK fail_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  auto* handler = environment_handler;
  environment_handler = nullptr;
  handler->Invoke(failure_in("completion"), nullptr);
  handler->Release();
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool first, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  log("create first=" + std::to_string(first) + " kind=" + std::to_string(runtime_kind) +
      " folder=" + utf8(user_data_folder) + " options=" + (options ? "set" : "none"));
  void* asked = nullptr;
  if (SUCCEEDED(handler->QueryInterface(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid,
                                        &asked))) {
    log("handler answers its interface");
    handler->Release();
  }
  if (const HRESULT refused = failure_in("call"); FAILED(refused)) return refused;
  handler->AddRef();
  environment_handler = handler;
  later(FAILED(failure_in("completion")) ? fail_environment : complete_environment);
  return S_OK;
}
