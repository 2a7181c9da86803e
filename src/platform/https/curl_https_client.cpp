// The HTTPS client on libcurl: one easy handle per request, driven through a
// multi handle of its own so that the head and each piece of the body can be
// waited for with separate deadlines. Nothing is kept between requests and no
// text of libcurl leaves this file.
#include <curl/curl.h>

#include <algorithm>

#include "common/ascii.h"
#include "platform/https/https_client.h"
#include "platform/https/internet_settings.h"

namespace qm::platform::https {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host of a URL as libcurl reads it; none when it does not parse.
std::optional<std::string> url_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
    return std::nullopt;
  std::string text(host);
  curl_free(host);
  return text;
}

// A proxy from the user's Internet Settings (Windows) for this request, unless the environment
// names one: libcurl takes the environment's own proxy variables, and NO_PROXY, by itself.
std::optional<std::string> settings_proxy(const std::string& url) {
  if (environment_names_https_proxy()) return std::nullopt;
  const InternetSettings settings = read_internet_settings();
  if (!settings.proxy_enable || *settings.proxy_enable == 0) return std::nullopt;
  const std::optional<std::string> host = url_host(url);
  if (!host) return std::nullopt;
  return https_proxy_from_internet_settings(settings, *host);
}

// A deadline that may be absent (no bound).
struct Deadline {
  std::optional<SteadyClock::time_point> at;

  static Deadline after(std::chrono::milliseconds d) {
    if (d.count() <= 0) return {};
    return {SteadyClock::now() + d};
  }
  bool passed(SteadyClock::time_point now) const { return at && now >= *at; }
};

// One request and its response. Lives from the GET until the caller drops the
// response; the connection goes with it.
class CurlExchange final : public HttpsResponse {
 public:
  explicit CurlExchange(const HttpsClientSettings& settings) : settings_(settings) {}

  ~CurlExchange() override {
    if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  std::optional<HttpsFailure> start(std::string_view url,
                                    const std::vector<std::pair<std::string, std::string>>& headers);

  int status() const override { return status_; }
  const std::vector<HttpsHeader>& headers() const override { return headers_; }
  std::optional<Body> read_body(std::size_t limit, const ChunkCallback& on_chunk) override;

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_write(char* data, size_t size, size_t count, void* self);

  // Runs libcurl once and then waits for activity, at most until the earliest of
  // `deadlines`. False when libcurl's multi layer itself failed.
  // `progress` tells whether there is something for the caller now.
  template <typename Progress>
  bool pump_once(Progress progress, std::initializer_list<const Deadline*> deadlines);
  void collect_done();
  bool any_passed(std::initializer_list<const Deadline*> deadlines) const;
  void header_line(std::string_view line);

  HttpsClientSettings settings_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::unique_ptr<curl_slist, SlistDeleter> header_list_;
  bool added_ = false;

  Deadline total_;
  int status_ = 0;
  std::vector<HttpsHeader> headers_;
  bool in_head_ = false;
  bool head_done_ = false;

  std::string pending_;   // body bytes received but not handed out yet
  std::size_t want_ = 0;  // how many pending bytes the reader can take now
  bool paused_ = false;   // libcurl holds back a piece until we want it
  bool done_ = false;     // the transfer ended
  CURLcode done_code_ = CURLE_OK;
};

size_t CurlExchange::on_header(char* data, size_t size, size_t count, void* self) {
  static_cast<CurlExchange*>(self)->header_line({data, size * count});
  return size * count;
}

void CurlExchange::header_line(std::string_view line) {
  if (head_done_) return;  // trailers of a chunked body
  if (!in_head_) {
    // A status line starts a head; earlier heads (1xx, followed redirects) are forgotten.
    in_head_ = true;
    headers_.clear();
    return;
  }
  std::string_view content = trim_ascii_blanks(line);
  if (content.empty()) {
    in_head_ = false;
    long code = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
    if (code >= 100 && code < 200) return;  // an interim head; the real one follows
    if (settings_.follow_redirects && code >= 300 && code < 400 && header("location")) return;
    status_ = static_cast<int>(code);
    head_done_ = true;
    return;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
  headers_.push_back(HttpsHeader{std::string(trim_ascii_blanks(content.substr(0, colon))),
                                 std::string(trim_ascii_blanks(content.substr(colon + 1)))});
}

size_t CurlExchange::on_write(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<CurlExchange*>(self_ptr);
  std::size_t n = size * count;
  // Keep at most what the reader asked for (plus one piece); the rest waits in
  // libcurl and, beyond that, in the socket.
  if (self->pending_.size() >= self->want_) {
    self->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  self->pending_.append(data, n);
  return n;
}

std::optional<HttpsFailure> CurlExchange::start(
    std::string_view url, const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!global_init()) return HttpsFailure::kClientSetup;
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() || !ascii_iequal(url.substr(0, kScheme.size()), kScheme)) {
    return HttpsFailure::kClientSetup;
  }
  easy_.reset(curl_easy_init());
  multi_.reset(curl_multi_init());
  if (!easy_ || !multi_) return HttpsFailure::kClientSetup;

  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    // A line break or NUL would smuggle further header lines into the request.
    if (name.empty() || name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      curl_slist_free_all(list);
      return HttpsFailure::kClientSetup;
    }
    // libcurl sends "Name;" as a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return HttpsFailure::kClientSetup;
    }
    list = next;
  }
  header_list_.reset(list);

  std::string_view bundle =
      settings_.root_bundle_pem.empty() ? builtin_root_bundle() : std::string_view(settings_.root_bundle_pem);
  curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
  const std::string url_text(url);

  CURL* h = easy_.get();
  bool ok = true;
  auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, url_text.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, settings_.follow_redirects ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list_.get()));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  // A name lookup still running when the request ends is abandoned, not waited for: libcurl
  // would otherwise join its resolver thread, which waits on the system's resolver for as long
  // as that takes, far past this request's limits.
  set(curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L));
  // One connection per request, never shared or kept.
  set(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L));
  set(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L));
  // Only the roots we carry: no CA file or folder of the system, no native store.
  // A TLS backend without CA folders (Schannel on Windows) refuses the folder options; it
  // reads no folder anyway.
  auto set_no_folder = [&ok](CURLcode c) { ok = ok && (c == CURLE_OK || c == CURLE_NOT_BUILT_IN); };
  set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
  set_no_folder(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
  set_no_folder(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
  set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  const std::optional<std::string> proxy = settings_proxy(url_text);
  if (proxy) set(curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()));
  if (settings_.connect_timeout.count() > 0) {
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count())));
  }
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlExchange::on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlExchange::on_write));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));
  if (!ok) return HttpsFailure::kClientSetup;

  total_ = settings_.total_timeout ? Deadline::after(*settings_.total_timeout) : Deadline{};
  const Deadline head = Deadline::after(settings_.request_timeout);

  if (curl_multi_add_handle(multi_.get(), h) != CURLM_OK) return HttpsFailure::kClientSetup;
  added_ = true;

  while (!head_done_ && !done_) {
    if (!pump_once([this] { return head_done_; }, {&head, &total_})) return HttpsFailure::kSend;
    if (head_done_ || done_) break;
    if (any_passed({&head, &total_})) return HttpsFailure::kSend;
  }
  if (!head_done_) return HttpsFailure::kSend;
  return std::nullopt;
}

bool CurlExchange::any_passed(std::initializer_list<const Deadline*> deadlines) const {
  const auto now = SteadyClock::now();
  return std::any_of(deadlines.begin(), deadlines.end(), [now](const Deadline* d) { return d->passed(now); });
}

void CurlExchange::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) {
      done_ = true;
      done_code_ = msg->data.result;
    }
  }
}

template <typename Progress>
bool CurlExchange::pump_once(Progress progress, std::initializer_list<const Deadline*> deadlines) {
  int running = 0;
  if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) return false;
  collect_done();
  if (done_ || progress()) return true;
  // Wait for activity, but never past the earliest deadline.
  auto now = SteadyClock::now();
  long wait_ms = 1000;
  for (const Deadline* d : deadlines) {
    if (!d->at) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d->at - now).count();
    wait_ms = std::min<long>(wait_ms, std::max<long>(left, 0));
  }
  if (curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) return false;
  return true;
}

std::optional<HttpsResponse::Body> CurlExchange::read_body(std::size_t limit, const ChunkCallback& on_chunk) {
  Body out;
  Deadline data = Deadline::after(settings_.request_timeout);
  while (out.bytes.size() < limit) {
    // Checked on every pass, not only after a quiet wait: a body that keeps coming must
    // still end at the overall bound.
    if (!done_ && total_.passed(SteadyClock::now())) return std::nullopt;
    if (!pending_.empty()) {
      std::size_t take = std::min(pending_.size(), limit - out.bytes.size());
      std::string_view piece(pending_.data(), take);
      if (on_chunk) on_chunk(piece);
      out.bytes.append(piece);
      pending_.erase(0, take);
      data = Deadline::after(settings_.request_timeout);
      continue;
    }
    if (done_) break;
    want_ = limit - out.bytes.size();
    if (paused_) {
      paused_ = false;
      // Hands over the piece libcurl held back, possibly at once.
      if (curl_easy_pause(easy_.get(), CURLPAUSE_CONT) != CURLE_OK) return std::nullopt;
      if (!pending_.empty()) continue;
    }
    if (!pump_once([this] { return !pending_.empty(); }, {&data, &total_})) return std::nullopt;
    if (!pending_.empty() || done_) continue;
    if (any_passed({&data, &total_})) return std::nullopt;
  }
  want_ = 0;
  if (done_ && pending_.empty()) {
    if (done_code_ != CURLE_OK) return std::nullopt;
    out.complete = true;
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<HttpsResponse>, HttpsFailure> https_get(
    const HttpsClientSettings& settings, std::string_view url,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  try {
    auto exchange = std::make_unique<CurlExchange>(settings);
    if (std::optional<HttpsFailure> failure = exchange->start(url, headers)) return *failure;
    return std::unique_ptr<HttpsResponse>(std::move(exchange));
  } catch (const std::bad_alloc&) {
    return HttpsFailure::kClientSetup;
  }
}

}  // namespace qm::platform::https
