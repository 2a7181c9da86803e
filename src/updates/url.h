#pragma once
// An absolute URL, parsed and written back in its normalised text form: scheme and
// host in lower case, default ports dropped, and the characters that may not stand
// in a path, query or fragment percent-encoded ("{" and "}" in a path read "%7B", "%7D").
#include <optional>
#include <string>
#include <string_view>

namespace qm::updates {

class Url {
 public:
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
};

}  // namespace qm::updates
