#pragma once
// A locale whose decimal point is not ".", set for the whole process while the object lives (the
// toolkit sets the user's locale the same way): ps_AF.UTF-8, whose decimal point is U+066B, two
// bytes. Where the system lacks it, localedef makes it in a temporary folder that the C library
// is shown through LOCPATH. The tests that need it skip where it cannot be had.
#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace qm::testing {

class ForeignNumericLocale {
 public:
  ForeignNumericLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
#if defined(_WIN32)
    reason_ = "no localedef on Windows";
#else
    if (std::setlocale(LC_ALL, kName) == nullptr) made_here();
    if (reason_.empty() && std::setlocale(LC_ALL, kName) == nullptr)
      reason_ = "localedef made no usable ps_AF.UTF-8";
    if (reason_.empty() && std::string(std::localeconv()->decimal_point) == ".") {
      reason_ = "ps_AF.UTF-8 has \".\" for its decimal point here";
    }
#endif
  }
  ~ForeignNumericLocale() {
    std::setlocale(LC_ALL, saved_.c_str());
#if !defined(_WIN32)
    if (folder_) {
      if (saved_locpath_) {
        ::setenv("LOCPATH", saved_locpath_->c_str(), 1);
      } else {
        ::unsetenv("LOCPATH");
      }
    }
#endif
  }
  ForeignNumericLocale(const ForeignNumericLocale&) = delete;
  ForeignNumericLocale& operator=(const ForeignNumericLocale&) = delete;

  bool active() const { return reason_.empty(); }
  // Why the locale could not be set.
  const std::string& reason() const { return reason_; }

 private:
  static constexpr const char* kName = "ps_AF.UTF-8";

#if !defined(_WIN32)
  void made_here() {
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
      reason_ = "localedef is not available";
      return;
    }
    folder_ = std::make_unique<TempDir>();
    // -c: warnings of the definition do not stop the output; setting the locale tells success.
    const std::string command =
        "localedef -c -i ps_AF -f UTF-8 '" + (folder_->path() / kName).string() + "' >/dev/null 2>&1";
    (void)std::system(command.c_str());
    if (const char* old = std::getenv("LOCPATH")) saved_locpath_ = old;
    ::setenv("LOCPATH", folder_->path().c_str(), 1);
  }
#endif

  std::string saved_;
  std::string reason_;
  std::unique_ptr<TempDir> folder_;
  std::optional<std::string> saved_locpath_;
};

}  // namespace qm::testing
