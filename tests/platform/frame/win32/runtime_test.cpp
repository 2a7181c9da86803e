// Finding and starting the installed WebView2 runtime, against a registry, file system and
// client library of the test's own.

// windows.h comes first: the other system headers build on it.
#include <windows.h>

#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "fake_webview2.h"
#include "platform/frame/win32/runtime_lookup.h"
#include "platform/frame/win32/runtime_start.h"

namespace qm::platform::frame::win32 {
namespace {

using Key = std::tuple<HKEY, std::wstring, std::wstring, REGSAM>;

// The Clients key carries the "pv" version value that the lookup reads. The ClientState key below
// carries the "EBWebView" folder value that the start tests use.
const std::wstring kClients =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Fake registry: a value is found only under the exact root, subkey, value name and view. So the
// same value stored under view 0 is invisible to a read that asks for KEY_WOW64_32KEY. The map is
// copied into the lambda, so the dependencies outlive the caller's map.
RegistryDeps registry_of(std::map<Key, std::wstring> values) {
  RegistryDeps deps;
  deps.read_string = [values](HKEY root, const std::wstring& subkey, const std::wstring& value,
                              REGSAM view) -> std::optional<std::wstring> {
    const auto it = values.find(Key{root, subkey, value, view});
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  return deps;
}

TEST(RuntimeLookup, TheDocumentedPvRule) {
  const struct {
    const char* name;
    std::map<Key, std::wstring> values;
    std::optional<std::wstring> found;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"per machine",
       {{{HKEY_LOCAL_MACHINE, kClients, L"pv", KEY_WOW64_32KEY}, L"120.0.2210.91"}},
       L"120.0.2210.91"},
      {"per user", {{{HKEY_CURRENT_USER, kClients, L"pv", 0}, L"119.0.1.2"}}, L"119.0.1.2"},
      {"machine first",
       {{{HKEY_LOCAL_MACHINE, kClients, L"pv", KEY_WOW64_32KEY}, L"120.0.0.1"},
        {{HKEY_CURRENT_USER, kClients, L"pv", 0}, L"121.0.0.1"}},
       L"120.0.0.1"},
      {"zero version", {{{HKEY_LOCAL_MACHINE, kClients, L"pv", KEY_WOW64_32KEY}, L"0.0.0.0"}}, std::nullopt},
      {"empty", {{{HKEY_CURRENT_USER, kClients, L"pv", 0}, L""}}, std::nullopt},
      {"zero machine, real user",
       {{{HKEY_LOCAL_MACHINE, kClients, L"pv", KEY_WOW64_32KEY}, L"0.0.0.0"},
        {{HKEY_CURRENT_USER, kClients, L"pv", 0}, L"118.0.2088.76"}},
       L"118.0.2088.76"},
      {"not a version", {{{HKEY_CURRENT_USER, kClients, L"pv", 0}, L"latest"}}, std::nullopt},
      {"64-bit view only", {{{HKEY_LOCAL_MACHINE, kClients, L"pv", 0}, L"120.0.0.1"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh fake registry, and its name labels any failure.
    EXPECT_EQ(installed_runtime_version(registry_of(c.values)), c.found) << c.name;
  }
}

TEST(RuntimeLookup, VersionsHaveFourNumbers) {
  EXPECT_EQ(parse_runtime_version(L"120.0.2210.91"), (RuntimeVersion{120, 0, 2210, 91}));
  // A version must be exactly four dot-separated decimal fields. The rejected inputs cover an
  // empty string, three or five fields, an empty field, a non-digit, a field too large for its
  // number type, and trailing whitespace.
  for (const wchar_t* bad :
       {L"", L"1.2.3", L"1.2.3.4.5", L"1..2.3", L"1.2.3.x", L"99999999999.0.0.0", L"1.2.3.4 "})
    EXPECT_FALSE(parse_runtime_version(bad)) << bad;
}

// A client library of the test's own: records the call and keeps the handler to complete later.
struct FakeClient {
  // The state is static because the loader hands out a plain function pointer, which carries no
  // object to hold it.
  static inline std::vector<std::tuple<bool, int, std::wstring, IUnknown*>> calls;
  static inline webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = nullptr;
  static inline HRESULT answer = S_OK;
  static HRESULT STDMETHODCALLTYPE
  create(bool first, int kind, PCWSTR folder, IUnknown* options,
         webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* h) {
    // A null folder is recorded as "<null>", so calls can be compared as tuples of plain values.
    calls.emplace_back(first, kind, folder ? folder : L"<null>", options);
    // Only a successful answer keeps the handler, with its own reference, as a runtime would
    // before completing later. A failing answer keeps nothing.
    if (SUCCEEDED(answer)) {
      h->AddRef();
      handler = h;
    }
    return answer;
  }
};

class RuntimeStart : public ::testing::Test {
 public:
  // Each test and each table row starts from an installed machine runtime whose client library
  // exists. The loader records the path and export it was asked for. Because FakeClient's state is
  // static, it has to be reset here as well.
  void SetUp() override {
    FakeClient::calls.clear();
    FakeClient::handler = nullptr;
    FakeClient::answer = S_OK;
    exported_ = true;
    deps_.registry =
        registry_of({{{HKEY_LOCAL_MACHINE, kClientState, L"EBWebView", KEY_WOW64_32KEY},
                      L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"}});
    deps_.file_exists = [this](const std::wstring& path) { return files_.count(path) > 0; };
    deps_.load_export = [this](const std::wstring& path, const char* name) -> FARPROC {
      loaded_.emplace_back(path, name);
      // The function pointer is converted to FARPROC through void*, the form that GetProcAddress
      // results take.
      return exported_ ? reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FakeClient::create)) : nullptr;
    };
    files_.insert(kLibrary);
  }

  // The library path is the registered folder followed by
  // EBWebView\x64\EmbeddedBrowserWebView.dll.
  const std::wstring kLibrary =
      L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
      L"EmbeddedBrowserWebView.dll";
  RuntimeStartDeps deps_;
  std::set<std::wstring> files_;
  std::vector<std::pair<std::wstring, std::string>> loaded_;
  bool exported_ = true;
};

TEST_F(RuntimeStart, FindsTheClientLibraryOfTheInstalledRuntime) {
  auto library = locate_client_library(deps_);
  ASSERT_TRUE(library) << library.error().text;
  EXPECT_EQ(*library, kLibrary);

  // Per user when the machine has none.
  deps_.registry =
      registry_of({{{HKEY_CURRENT_USER, kClientState, L"EBWebView", KEY_WOW64_32KEY},
                    L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.0\\"}});
  // The registered folder here ends in a backslash. The find below shows that the built path still
  // has a single separator before EBWebView.
  files_.insert(
      L"C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\121.0.1.0\\EBWebView\\x64\\"
      L"EmbeddedBrowserWebView.dll");
  library = locate_client_library(deps_);
  ASSERT_TRUE(library) << library.error().text;
  EXPECT_NE(library->find(L"121.0.1.0\\EBWebView\\x64\\"), std::wstring::npos);
}

// A fact that no longer holds means no usable runtime; a refused call is the runtime's own
// failure unless it says that the runtime is not there.
TEST_F(RuntimeStart, ChangedFactsAreErrorsNotCrashes) {
  // runtime_missing defaults to true. Only an outright refusal such as E_FAIL is the runtime's own
  // failure; a refusal carrying ERROR_FILE_NOT_FOUND still means there is no runtime. In "too
  // old", the library file exists, so the rejection comes from the version alone.
  const struct {
    const char* name;
    std::function<void(RuntimeStart&)> change;
    bool runtime_missing = true;
  } cases[] = {
      {"no folder recorded", [](RuntimeStart& t) { t.deps_.registry = registry_of({}); }},
      {"folder without a version",
       [](RuntimeStart& t) {
         t.deps_.registry = registry_of({{{HKEY_LOCAL_MACHINE, kClientState, L"EBWebView", KEY_WOW64_32KEY},
                                          L"C:\\EdgeWebView\\current"}});
       }},
      {"too old",
       [](RuntimeStart& t) {
         t.deps_.registry = registry_of(
             {{{HKEY_LOCAL_MACHINE, kClientState, L"EBWebView", KEY_WOW64_32KEY}, L"C:\\E\\85.0.564.44"}});
         t.files_.insert(L"C:\\E\\85.0.564.44\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
       }},
      {"library moved", [](RuntimeStart& t) { t.files_.clear(); }},
      {"export renamed", [](RuntimeStart& t) { t.exported_ = false; }},
      {"call refused", [](RuntimeStart&) { FakeClient::answer = E_FAIL; }, false},
      {"call finds no runtime",
       [](RuntimeStart&) { FakeClient::answer = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }},
  };
  for (const auto& c : cases) {
    // SetUp runs again so that one row's change does not leak into the next.
    SetUp();
    c.change(*this);
    int answers = 0;
    // A start that fails synchronously must never call the completion callback as well.
    auto started = start_installed_runtime(deps_, L"C:\\data", [&](auto) { ++answers; });
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error().runtime_missing, c.runtime_missing) << c.name;
    EXPECT_EQ(answers, 0) << c.name;
  }
}

TEST_F(RuntimeStart, CallsTheClientLibraryAndHandsOnTheEnvironment) {
  std::vector<std::string> errors;
  fakes::FakeEnvironment environment;
  int ready = 0;
  auto started = start_installed_runtime(deps_, L"C:\\Users\\u\\AppData\\Local\\com.quillmote.ai-assistant",
                                         [&](auto result) {
                                           ++ready;
                                           ASSERT_TRUE(result) << result.error().cause.text;
                                           EXPECT_EQ(result->get(), &environment);
                                         });
  ASSERT_TRUE(started) << started.error().cause.text;
  // The library is loaded once, by its full path, for this single export.
  ASSERT_EQ(loaded_.size(), 1u);
  EXPECT_EQ(loaded_[0],
            (std::pair<std::wstring, std::string>{kLibrary, "CreateWebViewEnvironmentWithOptionsInternal"}));
  ASSERT_EQ(FakeClient::calls.size(), 1u);
  // Installed runtime, our data folder, no options.
  EXPECT_EQ(FakeClient::calls[0],
            (std::tuple<bool, int, std::wstring, IUnknown*>{
                true, 0, L"C:\\Users\\u\\AppData\\Local\\com.quillmote.ai-assistant", nullptr}));
  // The handler is the one FakeClient kept with its own reference.
  auto* handler = FakeClient::handler;
  ASSERT_NE(handler, nullptr);
  // The runtime asks the handler for its interface before it calls it.
  void* asked = nullptr;
  // QueryInterface for the handler's own interface must return the same object and add a
  // reference, which the Release below gives back.
  ASSERT_EQ(handler->QueryInterface(
                webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::kIid, &asked),
            S_OK);
  EXPECT_EQ(asked, handler);
  handler->Release();
  // The callback has not run yet: start returns before the runtime completes.
  EXPECT_EQ(ready, 0);  // asynchronous
  handler->Invoke(S_OK, &environment);
  // The second completion is dropped, so the callback runs exactly once.
  handler->Invoke(S_OK, &environment);  // answered once
  EXPECT_EQ(ready, 1);
  // Reaching zero on the fake's release shows that the start code no longer holds a reference to
  // the handler by this point.
  EXPECT_EQ(handler->Release(), 0u);
  // The environment is back at its initial count once the result passed to the callback has been
  // destroyed.
  EXPECT_EQ(environment.references, 1u);
}

// The environment handed back must answer as the interface we declare; one that does not is not
// used, and its reference is left as it came.
TEST_F(RuntimeStart, AnEnvironmentThatRefusesOurInterfaceIsNotUsed) {
  struct RefusingEnvironment : fakes::FakeEnvironment {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
  };
  RefusingEnvironment environment;
  std::vector<RuntimeStartFailure> failures;
  // Start itself succeeds; the refusal shows up only later, through the callback.
  ASSERT_TRUE(start_installed_runtime(deps_, L"C:\\data", [&](auto r) {
    if (!r) failures.push_back(std::move(r).take_error());
  }));
  FakeClient::handler->Invoke(S_OK, &environment);
  ASSERT_EQ(failures.size(), 1u);
  // An environment without the expected interface is reported as no usable runtime, not as the
  // runtime's own failure.
  EXPECT_TRUE(failures[0].runtime_missing);
  EXPECT_EQ(failures[0].cause.text, "the WebView2 runtime's environment is not the expected interface");
  EXPECT_EQ(environment.references, 1u);
  EXPECT_EQ(FakeClient::handler->Release(), 0u);
}

// Only "not found" and "uninstalled" mean that no runtime is there.
TEST_F(RuntimeStart, AFailedCompletionIsAnError) {
  // The cause shows the HRESULT as eight uppercase hex digits. For example,
  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is 0x80070002.
  const struct {
    HRESULT outcome;
    bool runtime_missing;
    const char* cause;
  } cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, "the WebView2 runtime did not start (0x80070002)"},
      {HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED), true, "the WebView2 runtime did not start (0x8007064E)"},
      {E_ACCESSDENIED, false, "the WebView2 runtime did not start (0x80070005)"},
      {HRESULT_FROM_WIN32(ERROR_DISK_FULL), false, "the WebView2 runtime did not start (0x80070070)"},
      {E_FAIL, false, "the WebView2 runtime did not start (0x80004005)"},
  };
  for (const auto& c : cases) {
    // Each row starts with fresh fakes, so FakeClient::handler is the handler of this row's start.
    SetUp();
    std::vector<RuntimeStartFailure> failures;
    ASSERT_TRUE(start_installed_runtime(deps_, L"C:\\data", [&](auto r) {
      if (!r) failures.push_back(std::move(r).take_error());
    }));
    // A failed completion comes with no environment, so the host must not touch the pointer.
    FakeClient::handler->Invoke(c.outcome, nullptr);
    ASSERT_EQ(failures.size(), 1u) << c.cause;
    EXPECT_EQ(failures[0].runtime_missing, c.runtime_missing) << c.cause;
    EXPECT_EQ(failures[0].cause.text, c.cause);
    // As in the success case, the fake holds the last reference to the handler.
    EXPECT_EQ(FakeClient::handler->Release(), 0u);
  }
}

}  // namespace
}  // namespace qm::platform::frame::win32
