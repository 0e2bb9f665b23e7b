// Arbitrary bytes as what a page or the test driver sends the shell: one
// driver line for the headless shell (invocations with JSON or Base64
// bodies and headers, control lines, fetches of the embedded front end), and
// the same bytes as the JSON body of an ipc request, read by every argument
// accessor. Besides the sanitizers' checks: every line the shell writes is
// one JSON object, every invocation is answered exactly once, the arguments
// read the same from the body as sent and from its map form, and Base64 that
// decodes encodes back to the same text.
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/assets.hpp"
#include "app/capabilities.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "shell/args.hpp"
#include "shell/base64.hpp"
#include "shell/headless/headless_shell.hpp"

using namespace vantorix_desktop;
namespace json = mt5_bridge_core::json;

namespace {

const std::shared_ptr<const CommandAuthority>& authority() {
  static const auto a = [] {
    auto r = resolve_capability(app_capability(), plugin_manifests());
    if (!r) std::abort();
    return *r;
  }();
  return a;
}

// One answer of each accessor, as text, for comparing two bodies.
std::string read_all(const Invocation& inv, std::string_view key) {
  const Args args(inv);
  std::string out;
  auto note = [&out](const auto& r, auto show) {
    if (r) out += show(*r);
    else out += "!" + r.error();
    out += '\n';
  };
  auto plain = [](const auto& v) { return fmt::format("{}", v); };
  auto maybe = [](const auto& v) { return v ? fmt::format("={}", *v) : std::string("-"); };
  note(args.text(key), plain);
  note(args.flag(key), plain);
  note(args.integer(key), plain);
  note(args.optional_text(key), maybe);
  note(args.optional_integer(key), maybe);
  // Values below the top level are compared in their map form.
  auto map_text = [](const json::Value& v) { return json::to_string(json::sorted_map_form(v)); };
  note(args.optional_json(key), [&](const auto& v) { return v ? map_text(*v) : std::string("-"); });
  note(args.json(key), map_text);
  return out;
}

void check_args(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return;
  Invocation raw;
  raw.command = "fuzz";
  raw.body = *v;
  Invocation mapped = raw;
  mapped.body = json::sorted_map_form(*v);
  if (json::to_string(json::sorted_map_form(std::get<json::Value>(mapped.body))) !=
      json::to_string(std::get<json::Value>(mapped.body)))
    std::abort();

  std::vector<std::string> keys = {"", "state", "command", "event"};
  if (v->is_object())
    for (const auto& m : v->members) keys.push_back(m.first);
  for (const auto& key : keys)
    if (read_all(raw, key) != read_all(mapped, key)) std::abort();

  Invocation bytes;
  bytes.command = "fuzz";
  bytes.body = mt5_bridge_core::RawPayload{std::string(text)};
  for (const auto& key : keys)
    if (Args(bytes).text(key).ok()) std::abort();
}

void check_base64(std::string_view text) {
  if (auto bytes = base64_decode(text)) {
    if (base64_encode(*bytes) != text) std::abort();
  }
  auto again = base64_decode(base64_encode(text));
  if (!again || *again != text) std::abort();
}

void check_driver_line(std::string_view text) {
  std::vector<std::string> lines;
  HeadlessShell shell([&lines](std::string_view line) { lines.emplace_back(line); });

  ShellHooks hooks;
  for (const char* label : {"main", "chart-1"}) {
    WindowConfig w;
    w.label = label;
    w.url = "index.html";
    hooks.windows.push_back(w);
  }
  hooks.authority = authority();
  hooks.setup = [&] {
    TrayConfig tray;
    tray.id = "main";
    tray.menu = {{"show", "Show", true, std::nullopt}, {"quit", "Quit", true, std::nullopt}};
    (void)shell.register_tray(std::move(tray));
    shell.feed_line(std::string(text));
    shell.post_main([&] { shell.exit(0); });
    return mt5_bridge_core::ok_status();
  };
  hooks.on_window_event = [](WindowEvent& e) {
    if (e.label() == "main") e.prevent_close();
  };
  // The application's side: reads what a command would and answers with it.
  hooks.invoke = [&](Invocation& inv) {
    std::string seen = read_all(inv, "value");
    inv.responder->resolve(Reply::json(json::Value::from_string(std::move(seen))));
    inv.responder->resolve(Reply::null());  // a second answer is dropped
    return true;
  };
  hooks.serve = [](std::string_view path) {
    static const std::vector<std::string> preserved = {"frame-ancestors"};
    return serve_embedded(embedded_frontend(), "default-src 'self'; script-src 'self'", preserved, path);
  };

  auto ran = shell.run(std::move(hooks));
  if (!ran || *ran != 0) std::abort();
  // A control line is answered by its own kind of line; anything else is
  // taken as an invocation and gets exactly one line with its id.
  auto sent = json::parse(text);
  const size_t answers = sent && sent->is_object() && sent->find("control") ? 0 : 1;
  size_t with_id = 0;
  for (const auto& line : lines) {
    auto v = json::parse(line);
    if (!v || !v->is_object()) std::abort();
    if (v->find("id") && !v->find("control")) ++with_id;
  }
  if (with_id != answers) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_driver_line(text);
  check_args(text);
  check_base64(text);
  return 0;
}
