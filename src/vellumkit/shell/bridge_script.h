// What the page's scripts see of the native bridge: a frozen object
// `window.nativeBridge` whose four functions post one message each to the
// window's script message handler and return a promise of the native reply.
#pragma once

#include <string>

namespace vellumkit::shell {

// Name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr const char* kBridgeHandler = "vkbridge";
// Name under which the page finds the bridge (window.<name>).
inline constexpr const char* kBridgeGlobal = "nativeBridge";

// The script injected at document start into the dashboard's top frame.
const std::string& bridge_page_script();

}  // namespace vellumkit::shell
