/*
 * Builds an update check from the settings and runs it. The endpoint is parsed once; at each check
 * its placeholders are filled with the current version, target OS, architecture and bundle type,
 * and the manifest is fetched over HTTPS. A 204 reply means up to date. Any other 2xx body of at
 * most 8 MiB is parsed as a manifest and handed to decide_update, and every other case becomes
 * kFailed.
 */
#include "updates/update_checker.h"

#include <utility>

#include "platform/https/https_client.h"
#include "platform/shell/shell.h"
#include "qm/builtins.h"

namespace qm::updates {
namespace {

// A manifest is a few kilobytes; anything near this is not one.
constexpr std::size_t kManifestLimit = 8 * 1024 * 1024;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not expanded again.
    pos += to.size();
  }
}

}  // namespace

namespace detail {

std::string encode_version_for_url(std::string_view version) {
  // The predicate marks control bytes, DEL and "+" for encoding; an unencoded "+" would be read as
  // a space by form-style query decoding.
  return percent_encode(version, [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '+'; });
}

std::optional<Url> fill_endpoint(const Url& endpoint, const EndpointValues& values) {
  std::string text = endpoint.text();
  std::string version = encode_version_for_url(values.current_version);
  // Each placeholder is replaced both in percent-encoded form and literally, since the URL text
  // may hold the braces either way. Only the version is encoded. The text is parsed again, so a
  // value that breaks the URL gives nothing.
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", values.target);
  replace_all(text, "%7B%7Barch%7D%7D", values.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", values.target);
  replace_all(text, "{{arch}}", values.arch);
  replace_all(text, "{{bundle_type}}", values.bundle_type);
  return Url::parse(text);
}

}  // namespace detail

UpdateChecker::UpdateChecker(Url endpoint, SemVer current, std::string current_text,
                             std::string root_bundle_pem, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)),
      current_(std::move(current)),
      current_text_(std::move(current_text)),
      root_bundle_pem_(std::move(root_bundle_pem)),
      timeout_(timeout) {}

std::optional<UpdateChecker> UpdateChecker::build(const UpdaterSettings& settings,
                                                  std::chrono::milliseconds timeout) {
  if (settings.endpoint.empty()) return std::nullopt;
  auto endpoint = Url::parse(settings.endpoint);
  if (!endpoint) return std::nullopt;
  auto current = parse_semver(settings.current_version);
  if (!current) return std::nullopt;
  auto exe = platform::shell::current_executable();
  // Building also fails when the running executable's path is unknown or has no parent folder.
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::string text = current->to_string();
  return UpdateChecker(std::move(*endpoint), std::move(*current), std::move(text), settings.root_bundle_pem,
                       timeout);
}

CheckOutcome UpdateChecker::check() const {
  const CheckOutcome failed{CheckOutcome::Kind::kFailed, std::nullopt};
  // An empty built-in installer kind is sent as "unknown" in the URL, but decide_update still
  // receives it empty.
  std::string_view kind = builtins::installer_kind;
  EndpointValues values{current_text_, std::string(kTargetOs), std::string(kTargetArch),
                        kind.empty() ? std::string("unknown") : std::string(kind)};
  auto url = detail::fill_endpoint(endpoint_, values);
  if (!url) return failed;

  platform::https::HttpsClientSettings client;
  client.user_agent = std::string(kUpdaterUserAgent);
  client.connect_timeout = timeout_;
  client.request_timeout = timeout_;
  client.total_timeout = timeout_;
  client.follow_redirects = true;
  client.root_bundle_pem = root_bundle_pem_;
  auto result = platform::https::https_get(client, url->text(), {{"Accept", "application/json"}});
  if (!result) return failed;
  std::unique_ptr<platform::https::HttpsResponse>& response = *result;

  int status = response->status();
  if (status == 204) return {CheckOutcome::Kind::kUpToDate, std::nullopt};
  if (status < 200 || status > 299) return failed;
  auto body = response->read_body(kManifestLimit);
  if (!body || !body->complete) return failed;
  auto manifest = parse_update_manifest(body->bytes);
  if (!manifest) return failed;
  return decide_update(*manifest, current_, kTargetOs, kTargetArch, kind);
}

}  // namespace qm::updates
