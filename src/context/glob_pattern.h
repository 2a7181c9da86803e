#pragma once
// Glob patterns over window and web-view labels and page addresses:
// "*" any run of characters, "?" one character, "[...]" a set ("[!...]" negated,
// "a-z" ranges), "\" escapes the next character.
#include <string>
#include <string_view>

#include "common/result.h"

namespace qm::context {

class GlobPattern {
 public:
  // Refuses an unclosed set or a trailing escape.
  static Result<GlobPattern, Diagnostic> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  explicit GlobPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

}  // namespace qm::context
