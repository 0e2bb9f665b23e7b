#pragma once
// What the command tests share: the headless application in a temporary
// HOME whose user-dirs.dirs the test writes, and small JSON helpers.
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <string>

#include "app/headless_process.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"
#include "shell/base64.hpp"

namespace command_test {

using namespace headless_test;

// A headless application on a free port with XDG_CONFIG_HOME unset, so the
// user folders come from $HOME/.config/user-dirs.dirs only.
inline HeadlessOptions isolated(std::vector<std::string> env = {}) {
  uint16_t port = 0;
  env.push_back("XDG_CONFIG_HOME");
  HeadlessOptions o;
  o.env = std::move(env);
  return on_free_port(port, o);
}

inline void write_user_dirs(const fs::path& home, std::string_view text) {
  fs::create_directories(home / ".config");
  std::ofstream(home / ".config" / "user-dirs.dirs") << text;
}

inline std::string json_string(std::string_view s) {
  return json::to_string(json::Value::from_string(std::string(s)));
}

// {"id":ID,"ok":<json>} for the expected reply.
inline std::string ok(int64_t id, std::string_view json_text) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":" + std::string(json_text) + "}";
}
inline std::string failure(int64_t id, std::string_view message) {
  return "{\"id\":" + std::to_string(id) + ",\"err\":" + json_string(message) + "}";
}

// Sends an invocation with a raw body and headers and waits for its answer.
inline std::optional<std::string> invoke_raw(Headless& app, int64_t id, std::string_view cmd, std::string_view body,
                                             const std::vector<std::pair<std::string, std::string>>& headers,
                                             std::chrono::milliseconds deadline = 5000ms) {
  json::Writer w;
  w.begin_object().field("id", id).field("cmd", cmd).field("body64", vantorix_desktop::base64_encode(body));
  w.key("headers").begin_object();
  for (const auto& [k, v] : headers) w.field(k, v);
  w.end_object().end_object();
  app.send(w.take());
  return app.reply(id, deadline);
}

// Runs `fn` while this process may write no file beyond `bytes` (a write
// past it fails with EFBIG, as on a full disk), and returns what it gave.
// The code runs in this process, so it takes the programs' own signal set-up.
template <class F>
auto with_file_size_limit(rlim_t bytes, F fn) {
  mt5_bridge_core::ignore_file_size_signal();
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
  auto result = fn();
  setrlimit(RLIMIT_FSIZE, &old);
  return result;
}

inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace command_test
