/*
 * Builds the JavaScript text that links a page to the shell: one bootstrap script per window
 * label, and short delivery calls appended to a script the caller owns. In the page,
 * `registerHandler` hands out a number, and that number comes back as `handler` in a delivery.
 * `deliver` only queues the pair and posts a wake-up message when the queue was empty, so three
 * deliveries in one script cause one wake-up, whose task takes all three in order. A handler
 * unregistered before that task runs is skipped. Commands go the other way through `invoke`, which
 * throws the decoded body when the response status is not OK.
 */
#include "shell/gtk/page_script.hpp"

#include <fmt/format.h>

#include "mt5_bridge_core/base/json.hpp"

namespace vantorix_desktop::gtk {

namespace {

// `__LABEL__` is replaced by the label as a JSON string.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (location.protocol !== "app:" || location.host !== "localhost" || window.__VANTORIX_IPC__) return;
  const label = __LABEL__;
  // Taken now, before any page script could replace them.
  const post = window.fetch.bind(window);
  const decodeJson = JSON.parse;
  const encodeJson = JSON.stringify;
  const handlers = new Map();
  let nextHandler = 1;

  async function bytesOf(body) {
    if (body instanceof ArrayBuffer) return body;
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice().buffer;
    // A Blob must not be the body of a command request: send its bytes.
    return await body.arrayBuffer();
  }

  async function invoke(cmd, body, headers) {
    const raw = body instanceof ArrayBuffer || ArrayBuffer.isView(body) || body instanceof Blob;
    const sent = {};
    if (raw && headers) for (const [k, v] of Object.entries(headers)) sent[k] = String(v);
    sent["Content-Type"] = raw ? "application/octet-stream" : "application/json";
    const payload = raw ? await bytesOf(body) : encodeJson(body === undefined ? {} : body);
    let res;
    try {
      res = await post("ipc://localhost/" + encodeURIComponent(String(cmd)), { method: "POST", body: payload, headers: sent });
    } catch (e) {
      throw "The application did not answer " + String(cmd) + ": " + String((e && e.message) || e);
    }
    const type = res.headers.get("Content-Type") || "";
    if (res.ok && type.startsWith("application/octet-stream")) return await res.arrayBuffer();
    const text = await res.text();
    let value;
    try {
      value = text === "" ? null : decodeJson(text);
    } catch (e) {
      value = text;
    }
    if (res.ok) return value;
    throw value;
  }

  function registerHandler(fn) {
    const id = nextHandler++;
    handlers.set(id, fn);
    return id;
  }

  function unregisterHandler(handler) {
    handlers.delete(handler);
  }

  // The shell hands events over in scripts of its own, which the engine runs
  // as though the user had just acted. The handlers run a task later, outside
  // that script, so that no event can stand in for the user's click (to
  // write the clipboard, say, or open a web page); the order stays.
  const pending = [];
  const wake = new MessageChannel();
  const ring = wake.port2.postMessage.bind(wake.port2);
  wake.port1.onmessage = () => {
    for (const [handler, message] of pending.splice(0)) {
      const fn = handlers.get(handler);
      if (!fn) continue;
      // One failing listener must not keep the events after it from the others.
      try {
        fn(message);
      } catch (e) {
        console.error(e);
      }
    }
  };

  function deliver(handler, message) {
    if (pending.length === 0) ring(null);
    pending.push([handler, message]);
  }

  Object.defineProperty(window, "__VANTORIX_IPC__", {
    value: Object.freeze({ label, invoke, registerHandler, unregisterHandler, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

std::string page_script(std::string_view window_label) {
  std::string label;
  // The template has no quotes around the marker, so the quotes must come from this call; escaping
  // keeps a quote or backslash in the label from ending the string literal early.
  mt5_bridge_core::json::append_escaped_string(label, window_label);
  std::string out(kScript);
  const std::string_view marker = "__LABEL__";
  // Replaces the first match only, which suffices because the template holds the marker once; a
  // template without it would make `replace` throw `std::out_of_range`. The inserted label is not
  // searched again.
  out.replace(out.find(marker), marker.size(), label);
  return out;
}

// Appends and never clears, so repeated calls build a batch in call order. The text calls `d`,
// which the script must bind before the first of these calls runs.
void append_delivery(std::string& script, int64_t handler, std::string_view event, int64_t event_id,
                     std::string_view payload_json) {
  std::string name;
  mt5_bridge_core::json::append_escaped_string(name, event);
  // Doubled braces come out as single ones: handler 7, event "tick", id 3 and payload [1] give
  // `d(7,{event:"tick",id:3,payload:[1]});`. The payload goes in unchecked, so an empty or
  // malformed one is a syntax error that stops the whole script, including the other deliveries in
  // it.
  fmt::format_to(std::back_inserter(script), "d({},{{event:{},id:{},payload:{}}});", handler, name, event_id,
                 payload_json);
}

}  // namespace vantorix_desktop::gtk
