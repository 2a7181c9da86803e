// The web view's COM-facing side against test doubles of the WebView2 objects: the controller
// in the window, the settings, the page's requests answered from the asset table, page calls
// answered once as web messages, events posted, refusals, and every reference given back.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "context/app_context.h"
#include "context/asset_serving.h"
#include "fake_webview2.h"
#include "platform/frame/texts.h"
#include "platform/frame/win32/webview_host.h"
#include "platform/win32/utf16.h"
#include "support/frame_doubles.h"

namespace qm::context {
// The asset table of the probe page, which every test's context is built from.
AssetTable probe_page_assets();
}

namespace qm::platform::frame::win32 {
namespace {

using namespace fakes;
using platform::win32::to_utf16;
using platform::win32::to_utf8_lenient;

using testing::NullApp;
using testing::QueueMainThread;

// Splits "Name: value" lines separated by CRLF. Lines without ": " are skipped, and a repeated
// name keeps its last value. For example, "A: 1\r\nB: 2" gives {A: "1", B: "2"}.
std::map<std::string, std::string> parse_headers(const std::wstring& text) {
  std::map<std::string, std::string> out;
  const std::string all = to_utf8_lenient(text.c_str());
  std::size_t start = 0;
  // Using <= means text ending in CRLF gets one more pass over the empty tail, which is skipped
  // before the loop breaks.
  while (start <= all.size()) {
    const auto end = all.find("\r\n", start);
    const std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto colon = line.find(": ");
    if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

class WebViewHostTest : public ::testing::Test {
 protected:
  // The queue main thread holds posted work until drain() is called. This lets a test choose when
  // answers reach the page.
  WebViewHostTest()
      : context_(context::generate_context(context::probe_page_assets())),
        main_thread_(std::make_shared<QueueMainThread>()) {}

  // With `keep_completion` the test keeps a reference to the controller's completion handler
  // in `kept_completion_`, to call it once more.
  void start(CommandHandler handler = nullptr, bool keep_completion = false) {
    WebViewSetup setup;
    setup.context = &context_;
    setup.settings = context_.config.windows.at(0);
    setup.handler = std::move(handler);
    setup.app = std::make_shared<NullApp>();
    setup.main_thread = main_thread_;
    // Abnormal-end reports are collected so tests can require that none occurred.
    setup.abnormal_end = [this](const std::string& report) { abnormal_.push_back(report); };
    host_ = std::make_shared<WebViewHost>(std::move(setup));
    // A system STATIC window stands in for the program's window, as the parent the controller is
    // created in.
    window_ = CreateWindowExW(0, L"STATIC", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The ready callback records "" on success and the error text otherwise, so ready_ shows both
    // how many times it ran and how it ended.
    host_->start(&environment_, window_,
                 [this](Result<void, Diagnostic> ready) { ready_.push_back(ready ? "" : ready.error().text); });
    // The controller is requested exactly once, and inside this window.
    ASSERT_EQ(environment_.parents, std::vector<HWND>{window_});
    if (keep_completion) {
      // The extra reference keeps the completion handler alive after the host drops its own, so
      // the test can invoke it a second time.
      kept_completion_ = environment_.pending;
      kept_completion_->AddRef();
      environment_.complete(S_OK, &controller_);
    } else {
      // complete returns the handler's remaining count. Zero means the host released the handler
      // once it had completed.
      ASSERT_EQ(environment_.complete(S_OK, &controller_), 0u) << "the completion handler is still held";
    }
    // Start must report success exactly once.
    ASSERT_EQ(ready_, std::vector<std::string>{""});
  }

  void TearDown() override {
    if (host_) {
      // The host is closed before its window is destroyed. After that, each double must be back at
      // its own single reference, and each registered handler must have been removed with no
      // reference left behind.
      host_->close();
      host_.reset();
    }
    if (window_) DestroyWindow(window_);
    // Everything the host took from the doubles is given back.
    EXPECT_EQ(environment_.references, 1u);
    EXPECT_EQ(controller_.references, 1u);
    EXPECT_EQ(webview().references, 1u);
    EXPECT_EQ(webview().settings.references, 1u);
    for (const auto& response : environment_.responses) EXPECT_EQ(response->references, 1u);  // its own
    for (const auto& [token, s] : webview().resources) EXPECT_EQ(s.references_left_at_removal, 0u);
    for (const auto& [token, s] : webview().messages) EXPECT_EQ(s.references_left_at_removal, 0u);
    for (const auto& [token, s] : webview().navigations) EXPECT_EQ(s.references_left_at_removal, 0u);
    for (const auto& [token, s] : webview().new_windows) EXPECT_EQ(s.references_left_at_removal, 0u);
  }

  FakeWebView& webview() { return controller_.webview; }

  // One request through the registered handler, as the runtime makes it.
  FakeResponse* request(const std::wstring& uri) {
    // Without a live resource handler there is nothing to call, and the request counts as
    // unanswered.
    auto* handler = FakeWebView::live(webview().resources);
    if (!handler) return nullptr;
    FakeResourceArgs args(uri);
    EXPECT_EQ(handler->Invoke(&webview(), &args), S_OK);
    // The request object must be back at its own reference after the call.
    EXPECT_EQ(args.request.references, 1u);
    // A null response means the host left the request to the runtime.
    if (!args.response) return nullptr;
    return static_cast<FakeResponse*>(args.response);
  }

  void message(const std::wstring& source, std::optional<std::wstring> text) {
    auto* handler = FakeWebView::live(webview().messages);
    ASSERT_NE(handler, nullptr);
    FakeMessageArgs args(source, std::move(text));
    EXPECT_EQ(handler->Invoke(&webview(), &args), S_OK);
    EXPECT_EQ(args.references, 1u);
    // Answers are queued on the main thread, so draining is what actually posts them.
    main_thread_->drain();
  }

  std::vector<nlohmann::json> posted() const {
    std::vector<nlohmann::json> out;
    for (const auto& text : controller_.webview.posted)
      out.push_back(nlohmann::json::parse(to_utf8_lenient(text.c_str())));
    return out;
  }

  context::AppContext context_;
  std::shared_ptr<QueueMainThread> main_thread_;
  FakeEnvironment environment_;
  FakeController controller_;
  std::shared_ptr<WebViewHost> host_;
  HWND window_ = nullptr;
  std::vector<std::string> ready_;
  std::vector<std::string> abnormal_;
  webview2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* kept_completion_ = nullptr;
};

TEST_F(WebViewHostTest, CreatesTheControllerInTheWindowAndOpensTheOrigin) {
  start();
  // Script and web messages are enabled, while dev tools and zoom are disabled.
  EXPECT_EQ(webview().settings.values,
            (std::map<std::string, bool>{
                {"script", true}, {"web-message", true}, {"dev-tools", false}, {"zoom", false}}));
  ASSERT_EQ(webview().filters.size(), 1u);
  // Only requests to the program's origin, in every resource context, are routed to the host.
  EXPECT_EQ(webview().filters[0].first, L"http://qm.localhost/*");
  EXPECT_EQ(webview().filters[0].second, webview2::WebResourceContext::kAll);
  EXPECT_EQ(webview().navigated, std::vector<std::wstring>{L"http://qm.localhost/"});
  EXPECT_TRUE(controller_.visible);
  RECT client{};
  GetClientRect(window_, &client);
  ASSERT_FALSE(controller_.bounds.empty());
  EXPECT_TRUE(EqualRect(&controller_.bounds.back(), &client));

  host_->resize(RECT{0, 0, 640, 500});
  EXPECT_EQ(controller_.bounds.back().right, 640);
  EXPECT_EQ(controller_.bounds.back().bottom, 500);
  host_->focus();
  // Two focus moves: one when the controller came into being and one from focus().
  EXPECT_EQ(controller_.focus_moves, 2);

  host_->close();
  EXPECT_EQ(controller_.closes, 1);
  // Closing removes exactly the filters that were added.
  EXPECT_EQ(webview().removed_filters, webview().filters);
  host_->close();  // once only
  EXPECT_EQ(controller_.closes, 1);
}

// The host is set up without a handler or app. The failing completion must be reported once, with
// the HRESULT in hex, and must not touch the web view.
TEST_F(WebViewHostTest, AFailedControllerIsReportedOnceAndHoldsNothing) {
  WebViewSetup setup;
  setup.context = &context_;
  setup.settings = context_.config.windows.at(0);
  setup.main_thread = main_thread_;
  host_ = std::make_shared<WebViewHost>(std::move(setup));
  window_ = CreateWindowExW(0, L"STATIC", L"parent", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  host_->start(&environment_, window_,
               [this](Result<void, Diagnostic> ready) { ready_.push_back(ready ? "" : ready.error().text); });
  EXPECT_EQ(environment_.complete(E_ACCESSDENIED, nullptr), 0u);
  ASSERT_EQ(ready_.size(), 1u);
  EXPECT_EQ(ready_[0], "the web view cannot be created (0x80070005)");
  EXPECT_EQ(controller_.webview.references, 1u);
}

struct ServedCase {
  const wchar_t* address;
  int status;
  const char* content_type;
  // The key is the asset-table path whose decoded bytes the response body must equal.
  const char* key;  // whose decoded bytes are the body
  bool csp;
};

TEST_F(WebViewHostTest, AnswersTheOriginsRequestsFromTheAssetTable) {
  start();
  // Paths are normalised before lookup: query and fragment are stripped, doubled slashes and "."
  // segments collapse, %2D decodes to "-", and a trailing slash is dropped. The lookup is
  // case-sensitive, so "/ASSETS/PROBE-1.JS" is not found and, like any unknown path, gets
  // index.html. Only HTML responses carry the Content-Security-Policy header.
  const ServedCase cases[] = {
      {L"http://qm.localhost/", 200, "text/html", "/index.html", true},
      {L"http://qm.localhost/index.html", 200, "text/html", "/index.html", true},
      {L"http://qm.localhost/index", 200, "text/html", "/index.html", true},
      {L"http://qm.localhost/assets/probe-1.js?v=1#top", 200, "text/javascript", "/assets/probe-1.js", false},
      {L"http://qm.localhost/assets//./probe%2D1.js", 200, "text/javascript", "/assets/probe-1.js", false},
      {L"http://qm.localhost/assets/probe-1.css/", 200, "text/css", "/assets/probe-1.css", false},
      {L"http://qm.localhost/ASSETS/PROBE-1.JS", 200, "text/html", "/index.html", true},
      {L"http://qm.localhost/no/such/file.png", 200, "text/html", "/index.html", true},
      {L"http://qm.localhost//", 200, "text/html", "/index.html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_utf8_lenient(c.address));
    FakeResponse* response = request(c.address);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, L"OK");
    const auto headers = parse_headers(response->headers);
    EXPECT_EQ(headers.at("Content-Type"), c.content_type);
    EXPECT_EQ(headers.at("Access-Control-Allow-Origin"), "http://qm.localhost");
    EXPECT_EQ(headers.count("Content-Security-Policy"), c.csp ? 1u : 0u);
    if (c.csp) {
      const auto& policy = headers.at("Content-Security-Policy");
      EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
      EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
    }
    EXPECT_EQ(response->body, context_.assets.find_asset(c.key).value());
  }
  // Another origin is not ours to answer.
  EXPECT_EQ(request(L"http://elsewhere.localhost/index.html"), nullptr);
  // The same host under https is a different origin, so it is not answered here.
  EXPECT_EQ(request(L"https://qm.localhost/index.html"), nullptr);
}

TEST_F(WebViewHostTest, PageCallsReachTheHandlerAndAreAnsweredOnce) {
  std::vector<Invocation> seen;
  // The handler answers three times, but only the first answer reaches the page. The answer is
  // posted as [id, true, value].
  start([&](Invocation invocation) {
    seen.push_back(invocation);
    invocation.answer->resolve(R"({"masked_key":null})");
    invocation.answer->resolve(R"("second")");
    invocation.answer->reject("third");
    return true;
  });
  message(L"http://qm.localhost/", LR"({"id": 7, "cmd": "load_settings", "payload": {"a": 1}})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].command, "load_settings");
  // The payload reaches the handler as parsed JSON, not as text.
  EXPECT_EQ(seen[0].payload, (nlohmann::json{{"a", 1}}));
  EXPECT_EQ(posted(), std::vector<nlohmann::json>{nlohmann::json::parse(
                          R"({"bridge":"answer","args":[7,true,{"masked_key":null}]})")});
  EXPECT_TRUE(abnormal_.empty());
}

TEST_F(WebViewHostTest, RefusalsAndMessagesThatAreNotCalls) {
  int handled = 0;
  // None of these messages may reach the handler. A message that has an id but is refused gets a
  // "not allowed" answer, while one that cannot be answered gets nothing posted.
  start([&](Invocation invocation) {
    ++handled;
    invocation.answer->resolve("null");
    return true;
  });
  // The program's commands are for its own page only.
  message(L"https://elsewhere.example/", LR"({"id": 1, "cmd": "load_settings"})");
  // A frame command the grants do not allow.
  message(L"http://qm.localhost/", LR"({"id": 2, "cmd": "plugin:event|emit", "payload": {"event": "x"}})");
  // Not JSON text, not a string, no id: nothing to answer.
  message(L"http://qm.localhost/", L"not json");
  // An empty optional stands for a web message that is not a string.
  message(L"http://qm.localhost/", std::nullopt);
  message(L"http://qm.localhost/", LR"({"cmd": "load_settings"})");
  EXPECT_EQ(handled, 0);
  const auto answers = posted();
  // Only the two refusals that had an id are answered.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"bridge", "answer"},
                                        {"args", {1, false, command_not_allowed_text("load_settings")}}}));
  EXPECT_EQ(answers[1],
            (nlohmann::json{{"bridge", "answer"},
                            {"args", {2, false, command_not_allowed_text("plugin:event|emit")}}}));
}

TEST_F(WebViewHostTest, EventsReachTheListenersOfTheCurrentPage) {
  start();
  message(
      L"http://qm.localhost/",
      LR"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "setup-progress", "handler": 5}})");
  // The only post so far is the answer to the listen call.
  ASSERT_EQ(posted().size(), 1u);
  host_->bridge()->emit("setup-progress", R"({"message":"hi"})");
  ASSERT_EQ(posted().size(), 2u);
  // An event is posted to the page as "bridge":"event", with the handler number the page gave when
  // it started listening.
  EXPECT_EQ(
      posted()[1],
      nlohmann::json::parse(
          R"({"bridge":"event","args":[5,{"event":"setup-progress","id":1,"payload":{"message":"hi"}}]})"));
  // A new page drops the old page's listeners.
  auto* navigation = FakeWebView::live(webview().navigations);
  ASSERT_NE(navigation, nullptr);
  FakeNavigationArgs reload(L"http://qm.localhost/");
  // Even a navigation to the program's own origin starts a new page, so the earlier listener
  // receives nothing afterwards.
  navigation->Invoke(&webview(), &reload);
  host_->bridge()->emit("setup-progress", R"({"message":"again"})");
  EXPECT_EQ(posted().size(), 2u);
}

// Nothing takes the window from the program's page: a top-level navigation away from its
// origin (a link, a script, a dropped file) is cancelled, and no new window is ever opened.
TEST_F(WebViewHostTest, ThePageCannotBeReplaced) {
  start();
  message(
      L"http://qm.localhost/",
      LR"({"id": 1, "cmd": "plugin:event|listen", "payload": {"event": "setup-progress", "handler": 5}})");
  auto* navigation = FakeWebView::live(webview().navigations);
  ASSERT_NE(navigation, nullptr);
  const struct {
    const wchar_t* address;
    bool cancelled;
  } navigations[] = {
      {L"file:///C:/Users/user/Desktop/notes.html", true},
      {L"http://elsewhere.example/", true},
      {L"https://qm.localhost/", true},
      {L"http://qm.localhost.example/", true},
      {L"about:blank", true},
      {L"http://qm.localhost/index.html", false},
  };
  for (const auto& c : navigations) {
    SCOPED_TRACE(to_utf8_lenient(c.address));
    FakeNavigationArgs args(c.address);
    EXPECT_EQ(navigation->Invoke(&webview(), &args), S_OK);
    EXPECT_EQ(args.cancel, c.cancelled);
    // The navigation args are given back to their own single reference after each call.
    EXPECT_EQ(args.references, 1u);
  }
  auto* new_window = FakeWebView::live(webview().new_windows);
  ASSERT_NE(new_window, nullptr);
  for (const wchar_t* address : {L"http://elsewhere.example/", L"http://qm.localhost/"}) {
    SCOPED_TRACE(to_utf8_lenient(address));
    FakeNewWindowArgs args(address);
    EXPECT_EQ(new_window->Invoke(&webview(), &args), S_OK);
    // Every new-window request is marked handled, including one for the program's own origin, so
    // the runtime opens no window.
    EXPECT_TRUE(args.handled);
    EXPECT_EQ(args.references, 1u);
  }
}

// Every request the filter hands over is for the program's origin and is answered here; one
// whose answer cannot be built gets 500, since a request left unanswered goes to the network.
TEST_F(WebViewHostTest, AnOwnOriginRequestIsAlwaysAnsweredLocally) {
  start();
  auto* handler = FakeWebView::live(webview().resources);
  ASSERT_NE(handler, nullptr);
  // A status of 0 means no response was set.
  const auto status_of = [&](FakeResourceArgs& args) {
    handler->Invoke(&webview(), &args);
    return args.response ? static_cast<FakeResponse*>(args.response)->status : 0;
  };
  {
    SCOPED_TRACE("the request cannot be read");
    // The false flag makes the request object itself unreadable.
    FakeResourceArgs args(L"http://qm.localhost/", false);
    EXPECT_EQ(status_of(args), 500);
  }
  {
    SCOPED_TRACE("its address cannot be read");
    // An empty optional makes the request's address unreadable.
    FakeResourceArgs args(std::nullopt);
    EXPECT_EQ(status_of(args), 500);
  }
  {
    SCOPED_TRACE("no response with a body can be made");
    // Even when the environment refuses responses with a body, a 500 with an empty body is still
    // set.
    environment_.refuse_bodies = true;
    FakeResourceArgs args(L"http://qm.localhost/");
    EXPECT_EQ(status_of(args), 500);
    ASSERT_NE(args.response, nullptr);
    EXPECT_EQ(static_cast<FakeResponse*>(args.response)->body, "");
  }
}

// The window takes the focus when it is shown; its web view gets it as soon as it exists.
TEST_F(WebViewHostTest, TheWebViewTakesTheFocusOnceItExists) {
  start();
  // Exactly one focus move is made as soon as the controller exists.
  EXPECT_EQ(controller_.focus_moves, 1);
}

// The runtime completes a controller creation once; a second completion changes nothing.
TEST_F(WebViewHostTest, ASecondControllerCompletionIsIgnored) {
  start(nullptr, true);
  FakeController second;
  // The second completion succeeds but changes nothing. The second controller and its web view
  // keep only their own references, nothing navigates, only one resource handler is registered,
  // and ready stays at a single success.
  EXPECT_EQ(kept_completion_->Invoke(S_OK, &second), S_OK);
  EXPECT_EQ(kept_completion_->Release(), 0u);
  EXPECT_EQ(second.references, 1u);
  EXPECT_EQ(second.webview.references, 1u);
  EXPECT_TRUE(second.webview.navigated.empty());
  EXPECT_EQ(webview().resources.size(), 1u);
  EXPECT_EQ(ready_, std::vector<std::string>{""});
}

TEST_F(WebViewHostTest, NothingIsPostedAfterClose) {
  // The answer channel is kept after the handler returns, so the page call stays unanswered until
  // after close.
  std::shared_ptr<AnswerChannel> later;
  start([&](Invocation invocation) {
    later = invocation.answer;
    return true;
  });
  message(L"http://qm.localhost/", LR"({"id": 3, "cmd": "check_update"})");
  host_->close();
  later->resolve("null");
  // Draining the queue after close still posts nothing, so an answer that arrives late is dropped.
  main_thread_->drain();
  EXPECT_TRUE(webview().posted.empty());
}

}  // namespace
}  // namespace qm::platform::frame::win32
