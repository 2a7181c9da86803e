#pragma once
// What both frames say to and about their page, whatever carries it: the page's own
// origin and start address, and the two forms of a call of the page's bridge functions
// (an evaluated script for WebKit, a web message for WebView2).
#include <string>
#include <string_view>

#include "context/app_context.h"

namespace qm::platform::frame {

// `url` is the program's own origin or an address under it.
bool is_own_origin(std::string_view url);

// The window's start page addressed under the origin; the configured "index.html" is the root.
std::string start_address(const context::WindowSettings& settings);

// `window.__qm_bridge.<function>(<arguments>)`.
std::string page_call_script(std::string_view function, const std::string& arguments);

// {"bridge":"<function>","args":[<arguments>]}: the page calls the named function with the
// arguments when it receives the message.
std::string page_call_message(std::string_view function, const std::string& arguments);

}  // namespace qm::platform::frame
