/*
 * Encodes and decodes the messages passed between the program and its HTTPS helper. Kinds are
 * single bytes, numbers are eight bytes little-endian, and text is its length as a number followed
 * by the raw bytes. A request is written field by field in a fixed order that read_request reads
 * back in the same order. A head is either a failure code or a status with its headers. The
 * readers return nothing on a short read or an out-of-range value, so a caller gets either a whole
 * message or nothing.
 */
#include "platform/https_helper/https_wire.h"

#include <array>
#include <chrono>

namespace qm::platform::https_helper {
namespace {

// Durations travel as their milliseconds in two's complement, so a negative one (no bound) stays.
std::uint64_t duration_bits(std::chrono::milliseconds duration) {
  // Example: -1 ms becomes all 64 bits set, and duration_of turns that back into -1 ms.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(duration.count()));
}
std::chrono::milliseconds duration_of(std::uint64_t bits) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(bits));
}

}  // namespace

void WireWriter::number(std::uint64_t value) {
  // Little-endian: 258 is written as bytes 02 01 followed by six zero bytes.
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void WireWriter::text(std::string_view text) {
  number(text.size());
  bytes_.append(text);
}

std::optional<char> WireReader::kind() {
  char kind = 0;
  if (!read_exact_(&kind, 1)) return std::nullopt;
  return kind;
}

std::optional<std::uint64_t> WireReader::number() {
  std::array<unsigned char, 8> bytes{};
  if (!read_exact_(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
  std::uint64_t value = 0;
  // Folds from the last byte down, undoing the order WireWriter::number writes in.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
  return value;
}

std::optional<std::string> WireReader::text(std::size_t limit) {
  const std::optional<std::uint64_t> size = number();
  // The length is checked against `limit` before the string is allocated, so the allocation never
  // exceeds the limit.
  if (!size || *size > limit) return std::nullopt;
  std::string text(static_cast<std::size_t>(*size), '\0');
  // An empty text reads no bytes after its length.
  if (!text.empty() && !read_exact_(text.data(), text.size())) return std::nullopt;
  return text;
}

void write_request(WireWriter& out, const Request& request) {
  const https::HttpsClientSettings& settings = request.settings;
  out.number(kWireVersion);
  out.text(settings.user_agent);
  out.number(duration_bits(settings.connect_timeout));
  out.number(duration_bits(settings.request_timeout));
  // A presence flag comes first, then the value, written as 0 when absent, so the field order
  // never changes.
  out.number(settings.total_timeout ? 1 : 0);
  out.number(duration_bits(settings.total_timeout.value_or(std::chrono::milliseconds(0))));
  out.number(settings.follow_redirects ? 1 : 0);
  out.text(settings.root_bundle_pem);
  out.text(request.url);
  out.number(request.headers.size());
  for (const auto& [name, value] : request.headers) {
    out.text(name);
    out.text(value);
  }
}

std::optional<Request> read_request(WireReader& in) {
  Request request;
  https::HttpsClientSettings& settings = request.settings;
  // A failed read also differs from kWireVersion, so it ends the read just as a version mismatch
  // does.
  if (in.number() != kWireVersion) return std::nullopt;
  auto user_agent = in.text();
  auto connect = in.number();
  auto wait = in.number();
  auto has_total = in.number();
  auto total = in.number();
  auto follow = in.number();
  auto roots = in.text();
  auto url = in.text();
  auto count = in.number();
  // Every field is read first and then checked together; both flags must be exactly 0 or 1.
  if (!user_agent || !connect || !wait || !has_total || *has_total > 1 || !total || !follow || *follow > 1 ||
      !roots || !url || !count || *count > kMaxHeaders) {
    return std::nullopt;
  }
  settings.user_agent = std::move(*user_agent);
  settings.connect_timeout = duration_of(*connect);
  settings.request_timeout = duration_of(*wait);
  if (*has_total == 1) settings.total_timeout = duration_of(*total);
  settings.follow_redirects = *follow == 1;
  settings.root_bundle_pem = std::move(*roots);
  request.url = std::move(*url);
  // The header count was bounded by kMaxHeaders above, before any header is read.
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = in.text();
    auto value = in.text();
    if (!name || !value) return std::nullopt;
    request.headers.emplace_back(std::move(*name), std::move(*value));
  }
  return request;
}

void write_head(WireWriter& out, const Head& head) {
  if (head.failure) {
    out.kind(kFailed);
    out.number(static_cast<std::uint64_t>(*head.failure));
    return;
  }
  out.kind(kHead);
  out.number(static_cast<std::uint64_t>(head.status));
  out.number(head.headers.size());
  for (const https::HttpsHeader& header : head.headers) {
    out.text(header.name);
    out.text(header.value);
  }
}

std::optional<Head> read_head(WireReader& in) {
  Head head;
  const std::optional<char> kind = in.kind();
  // A failed kind read matches neither kFailed nor kHead, so it ends at the check below.
  if (kind == kFailed) {
    const std::optional<std::uint64_t> failure = in.number();
    // Only the enumerators up to kRead, the last one declared, are accepted.
    if (!failure || *failure > static_cast<std::uint64_t>(https::HttpsFailure::kRead)) return std::nullopt;
    head.failure = static_cast<https::HttpsFailure>(*failure);
    return head;
  }
  if (kind != kHead) return std::nullopt;
  const std::optional<std::uint64_t> status = in.number();
  const std::optional<std::uint64_t> count = in.number();
  // Statuses of more than three digits are rejected.
  if (!status || *status > 999 || !count || *count > kMaxHeaders) return std::nullopt;
  head.status = static_cast<int>(*status);
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto name = in.text();
    auto value = in.text();
    if (!name || !value) return std::nullopt;
    head.headers.push_back(https::HttpsHeader{std::move(*name), std::move(*value)});
  }
  return head;
}

}  // namespace qm::platform::https_helper
