/*
 * Builds the page-facing addresses and bridge calls from the fixed origin kOrigin and the window
 * settings.
 */
#include "platform/frame/page_channel.h"

#include <nlohmann/json.hpp>

#include "platform/frame/frame.h"

namespace qm::platform::frame {

bool is_own_origin(std::string_view url) {
  const std::string prefix = std::string(kOrigin) + "/";
  return url == kOrigin || url.substr(0, prefix.size()) == prefix;
}

std::string start_address(const context::WindowSettings& settings) {
  std::string path = settings.url;
  // An empty URL, "index.html" and "/index.html" all become the root, so each yields kOrigin plus
  // "/". A path such as "/app/x.html" loses only its leading slash.
  if (path == "index.html" || path == "/index.html" || path.empty()) path.clear();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return std::string(kOrigin) + "/" + path;
}

std::string page_call_script(std::string_view function, const std::string& arguments) {
  return "window.__qm_bridge." + std::string(function) + "(" + arguments + ")";
}

std::string page_call_message(std::string_view function, const std::string& arguments) {
  // The function name is JSON-quoted and escaped, but the arguments are inserted as they are, so
  // they must already be comma-separated JSON values.
  return R"({"bridge":)" + nlohmann::json(function).dump() + R"(,"args":[)" + arguments + "]}";
}

}  // namespace qm::platform::frame
