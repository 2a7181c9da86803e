// The HTTPS client takes a proxy from the user's Internet Settings, written here into the test
// prefix's registry; a plain TCP listener on loopback stands in for the proxy and refuses.
// winsock2.h must come before windows.h, and windows.h before the other system headers.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "platform/https/https_client.h"
#include "platform/https/internet_settings.h"
#include "support/win32_test_support.h"

namespace qm::platform::https {
namespace {

using namespace std::chrono_literals;
using win32_testing::ScopedEnv;

// Opened under HKEY_CURRENT_USER, so only the current user's settings change.
constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sets the three values for one test and removes them again.
class ScopedInternetSettings {
 public:
  // Every value is first deleted, and then written only if it is given; nullopt therefore leaves
  // it absent. `text_type` lets a test store the two texts as REG_EXPAND_SZ instead of REG_SZ.
  ScopedInternetSettings(std::optional<DWORD> enable, std::optional<std::wstring> server,
                         std::optional<std::wstring> override_list, DWORD text_type = REG_SZ) {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    set(L"ProxyEnable", enable);
    set(L"ProxyServer", server, text_type);
    set(L"ProxyOverride", override_list, text_type);
  }
  // A copy would delete the values and close the same key a second time.
  ScopedInternetSettings(const ScopedInternetSettings&) = delete;
  ScopedInternetSettings& operator=(const ScopedInternetSettings&) = delete;
  // All three values are removed whichever ones were set, and then the key is closed.
  ~ScopedInternetSettings() {
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"})
      RegDeleteValueW(key_, name);
    RegCloseKey(key_);
  }

 private:
  // Writes a 4-byte REG_DWORD.
  void set(const wchar_t* name, std::optional<DWORD> value) {
    RegDeleteValueW(key_, name);
    if (value)
      RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), sizeof(DWORD));
  }
  // The byte count includes the terminating null: "proxy:8080" has 10 characters, so 11 * 2 = 22
  // bytes.
  void set(const wchar_t* name, const std::optional<std::wstring>& value, DWORD type) {
    RegDeleteValueW(key_, name);
    if (value) {
      RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value->c_str()),
                     static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
    }
  }
  HKEY key_ = nullptr;
};

// Accepts one connection on 127.0.0.1, keeps its first line and answers 403.
class RefusingProxy {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one and `getsockname`
  // reads it back. The thread starts only after `port_` is known.
  RefusingProxy() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  // `finish` joins the thread before the listener closes, so `serve` never selects on a closed
  // socket; WSACleanup balances the WSAStartup in the constructor.
  ~RefusingProxy() {
    finish();
    closesocket(listener_);
    WSACleanup();
  }
  // This is the form a proxy setting takes, host:port with no scheme.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Once the client is done: stops waiting and tells whether a connection came and its first line.
  void finish() {
    // `serve` checks `stop_` every 50 ms, so with no connection the join waits at most about that
    // long.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool accepted() const { return accepted_; }
  // `first_line_` is not atomic: read it only after `finish` has joined the thread.
  const std::string& first_line() const { return first_line_; }

 private:
  // It serves at most one connection. A 403 for the request head makes the client's attempt
  // through the proxy fail.
  void serve() {
    while (!stop_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listener_, &readable);
      timeval wait{0, 50'000};
      // Winsock ignores the first argument. A timeout (0) or an error both go round again to check
      // `stop_`.
      if (select(0, &readable, nullptr, nullptr, &wait) != 1) continue;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      accepted_ = true;
      std::string head;
      char buffer[1024];
      // Reads until the blank line that ends the head, or until the peer closes or the read fails.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      // When no CRLF came, `find` returns npos and the whole head is kept.
      first_line_ = head.substr(0, head.find("\r\n"));
      // `sizeof reply - 1` leaves out the string's terminating null.
      const char reply[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      send(client, reply, sizeof reply - 1, 0);
      closesocket(client);
      // It returns after one client, so any later connection waits unaccepted in the backlog.
      return;
    }
  }

  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> accepted_{false};
  std::string first_line_;
};

// Widens byte by byte, which is right for the ASCII addresses used here.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Short limits keep each failing request in these tests brief.
HttpsClientSettings client_settings() {
  HttpsClientSettings s;
  s.user_agent = "QM-Agent/0.6.2";
  s.connect_timeout = 3000ms;
  s.request_timeout = 5000ms;
  return s;
}

// Why a GET with those settings got no response; none when it got one.
std::optional<HttpsFailure> failure_of_get(const std::string& url) {
  auto result = https_get(client_settings(), url, {});
  if (result) return std::nullopt;
  return result.error();
}

// No proxy variable of the environment in the way.
struct NoEnvironmentProxy {
  // One ScopedEnv for each of the six variable names, lower and upper case, all given nullopt.
  ScopedEnv a{L"https_proxy", std::nullopt}, b{L"HTTPS_PROXY", std::nullopt}, c{L"all_proxy", std::nullopt},
      d{L"ALL_PROXY", std::nullopt}, e{L"no_proxy", std::nullopt}, f{L"NO_PROXY", std::nullopt};
};

// REG_EXPAND_SZ text comes back like REG_SZ, and absent values come back as nullopt.
TEST(InternetSettingsWin32, TheValuesAreReadFromTheRegistry) {
  {
    ScopedInternetSettings values(1, L"http=h1:80;https=h2:8443", L"<local>;*.example.com");
    const InternetSettings read = read_internet_settings();
    EXPECT_EQ(read.proxy_enable, std::optional<std::uint32_t>(1));
    EXPECT_EQ(read.proxy_server, std::optional<std::string>("http=h1:80;https=h2:8443"));
    EXPECT_EQ(read.proxy_override, std::optional<std::string>("<local>;*.example.com"));
  }
  {
    ScopedInternetSettings values(0, L"proxy:8080", std::nullopt, REG_EXPAND_SZ);
    const InternetSettings read = read_internet_settings();
    EXPECT_EQ(read.proxy_enable, std::optional<std::uint32_t>(0));
    EXPECT_EQ(read.proxy_server, std::optional<std::string>("proxy:8080"));
    EXPECT_EQ(read.proxy_override, std::nullopt);
  }
  {
    ScopedInternetSettings values(std::nullopt, std::nullopt, std::nullopt);
    const InternetSettings read = read_internet_settings();
    EXPECT_EQ(read.proxy_enable, std::nullopt);
    EXPECT_EQ(read.proxy_server, std::nullopt);
  }
}

TEST(InternetSettingsWin32, ARequestGoesThroughTheProxyTheSettingsName) {
  NoEnvironmentProxy no_environment;
  RefusingProxy proxy;
  // The http entry points at port 1, so only the https entry's listener can receive the request.
  ScopedInternetSettings values(1, wide("http=127.0.0.1:1;https=" + proxy.address()), L"<local>");
  // The proxy's 403 refuses the tunnel, so the request ends in a send failure.
  EXPECT_EQ(failure_of_get("https://127.0.0.1:9/quillmote/client-config"), HttpsFailure::kSend);
  proxy.finish();
  // The client asked the proxy for a tunnel to the target host and port.
  EXPECT_EQ(proxy.first_line(), "CONNECT 127.0.0.1:9 HTTP/1.1");
}

TEST(InternetSettingsWin32, AHostOnTheOverrideListGoesDirect) {
  NoEnvironmentProxy no_environment;
  RefusingProxy proxy;
  ScopedInternetSettings values(1, wide(proxy.address()), L"*.example.com;127.0.0.*");
  // Nothing listens on the discard port: the direct connection is refused.
  EXPECT_EQ(failure_of_get("https://127.0.0.1:9/"), HttpsFailure::kSend);
  proxy.finish();
  EXPECT_FALSE(proxy.accepted());
}

// Both sources name a live proxy. Only the one from HTTPS_PROXY may receive the tunnel request,
// and the Internet Settings proxy must see no connection.
TEST(InternetSettingsWin32, TheEnvironmentsProxyWins) {
  NoEnvironmentProxy no_environment;
  RefusingProxy settings_proxy;
  RefusingProxy environment_proxy;
  ScopedInternetSettings values(1, wide(settings_proxy.address()), std::nullopt);
  ScopedEnv https_proxy(L"HTTPS_PROXY", wide("http://" + environment_proxy.address()));
  EXPECT_EQ(failure_of_get("https://127.0.0.1:9/"), HttpsFailure::kSend);
  environment_proxy.finish();
  settings_proxy.finish();
  EXPECT_EQ(environment_proxy.first_line(), "CONNECT 127.0.0.1:9 HTTP/1.1");
  EXPECT_FALSE(settings_proxy.accepted());
}

}  // namespace
}  // namespace qm::platform::https
