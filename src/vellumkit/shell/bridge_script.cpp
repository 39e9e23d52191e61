/*
 * Holds the JavaScript that forms the page's end of the bridge. Each function posts {op, args} and
 * unwraps the reply built by bridge_value() or bridge_error(). The script leaves the page alone
 * when the handler is absent or the bridge already exists, and fires nativebridgeready once the
 * object is in place.
 */
#include "vellumkit/shell/bridge_script.h"

namespace vellumkit::shell {

// The script spells out "vkbridge" and "nativeBridge" itself, so changing kBridgeHandler or
// kBridgeGlobal means changing this text too.
const std::string& bridge_page_script() {
  // The native side answers {ok, value} or {ok: false, error}; a refusal
  // becomes a rejected promise with an Error carrying the message.
  static const std::string script = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.vkbridge;
  if (!handler || Object.prototype.hasOwnProperty.call(window, "nativeBridge")) return;
  const post = handler.postMessage.bind(handler);
  const call = (op, args) =>
    Promise.resolve(post({ op, args })).then((answer) => {
      if (answer && answer.ok === true) return answer.value === undefined ? null : answer.value;
      throw new Error((answer && answer.error) || "opération native impossible");
    });
  const bridge = Object.freeze({
    export: (fmt) => call("export", [fmt === undefined ? "csv" : fmt]),
    pick_folder: () => call("pick_folder", []),
    save_copy: (path) => call("save_copy", [path]),
    notify: (title) => call("notify", [title === undefined ? "" : title]),
  });
  Object.defineProperty(window, "nativeBridge", { value: bridge, enumerable: false, writable: false, configurable: false });
  window.dispatchEvent(new Event("nativebridgeready"));
})();
)JS";
  return script;
}

}  // namespace vellumkit::shell
