#pragma once
// An absolute URL, parsed and written back in its normalised text form: scheme and
// host in lower case, default ports dropped, and the characters that may not stand
// in a path, query or fragment percent-encoded ("{" and "}" in a path read "%7B", "%7D").
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "%XX" escapes decoded to their bytes; an incomplete or invalid escape stays as written.
std::string percent_decode(std::string_view text);

// `text` with every byte that `must_encode` names written as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text, const std::function<bool(unsigned char)>& must_encode);

class Url {
 public:
  // The parts of a URL with an authority ("scheme://…") as they were written, for values
  // that are kept as written rather than normalised.
  struct WrittenParts {
    bool user_info = false;           // an "@" stood in the authority
    std::string host;                 // before decoding and lower-casing
    std::optional<std::string> port;  // the text after the port's ":", when there is one
    std::string path;                 // empty when none was written
    std::optional<std::string> query;
    bool fragment = false;
  };

  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  // None for a URL without an authority.
  const std::optional<WrittenParts>& written() const { return written_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<WrittenParts> written_;
};

}  // namespace qm
