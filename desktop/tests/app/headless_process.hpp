#pragma once
// vantorix-headless run as the tests' application: its standard input takes
// invocations and control lines, its standard output is read line by line
// (lines the test is not waiting for are kept for later), its log goes to a
// file. HOME and XDG_DATA_HOME point at a fresh temporary folder.
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "free_port.hpp"
#include "piped_process.hpp"
#include "temp_dir.hpp"
#include "mt5_bridge_core/base/json.hpp"

namespace headless_test {

namespace fs = std::filesystem;
namespace json = mt5_bridge_core::json;
using namespace std::chrono_literals;

inline fs::path temp_dir(std::string_view prefix = "vantorix-headless-") { return vantorix_testing::temp_dir(prefix); }

using vantorix_testing::free_port;

struct HeadlessOptions {
  std::vector<std::string> args;  // besides --memory-credentials
  // "NAME=value" to set, "NAME" alone to unset.
  std::vector<std::string> env;
  bool set_xdg_data_home = true;
  // Runs the program as under `ulimit -f` with this many bytes.
  std::optional<rlim_t> file_size_limit = {};
};

class Headless {
 public:
  explicit Headless(HeadlessOptions options = {}) : home_(temp_dir()) {
    log_path_ = home_ / "headless.log";
    std::vector<std::string> args = {VANTORIX_HEADLESS, "--memory-credentials"};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "VANTORIX_LOG"};
    if (options.set_xdg_data_home) env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    else env.push_back("XDG_DATA_HOME");
    env.insert(env.end(), options.env.begin(), options.env.end());
    process_.emplace(std::move(args), env, log_path_, vantorix_testing::ChildLimits{.file_size = options.file_size_limit});
  }
  ~Headless() {
    // The program ends before its home goes.
    process_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return home_ / "data" / "app.vantorix.desktop"; }

  void send(const std::string& line) {
    std::string l = line + "\n";
    if (write(process_->stdin_fd(), l.data(), l.size()) != static_cast<ssize_t>(l.size()))
      throw std::runtime_error("write");
  }

  // The next output line, or nothing when the deadline passed or the
  // program closed its output.
  std::optional<std::string> next_line(std::chrono::milliseconds deadline = 5000ms) {
    if (!kept_.empty()) {
      auto l = std::move(kept_.front());
      kept_.pop_front();
      return l;
    }
    return process_->read_line(deadline);
  }

  // The first line (kept ones first) whose JSON satisfies `want`; other
  // lines stay kept in order.
  std::optional<json::Value> wait_for(const std::function<bool(const json::Value&)>& want,
                                      std::chrono::milliseconds deadline = 5000ms) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      auto v = json::parse(*it);
      if (v && want(*v)) {
        kept_.erase(it);
        return std::move(*v);
      }
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = process_->read_line(left);
      if (!line) return std::nullopt;
      auto v = json::parse(*line);
      if (v && want(*v)) return std::move(*v);
      kept_.push_back(std::move(*line));
    }
  }

  // The answer to invocation `id` (an integer), as its raw line.
  std::optional<std::string> reply(int64_t id, std::chrono::milliseconds deadline = 5000ms) {
    auto v = wait_for(
        [&](const json::Value& m) {
          const json::Value* i = m.find("id");
          return i && i->is_number() && i->text == std::to_string(id);
        },
        deadline);
    if (!v) return std::nullopt;
    return json::to_string(*v);
  }

  // Sends an invocation and waits for its answer line.
  std::optional<std::string> invoke(int64_t id, std::string_view cmd, std::string_view args = "{}",
                                    std::string_view window = "main") {
    send(R"({"id":)" + std::to_string(id) + R"(,"window":")" + std::string(window) + R"(","cmd":")" +
         std::string(cmd) + R"(","args":)" + std::string(args) + "}");
    return reply(id);
  }

  // Sends a control line and waits for the line that answers it.
  std::optional<json::Value> control(const std::string& line, std::chrono::milliseconds deadline = 5000ms) {
    auto sent = json::parse(line);
    if (!sent) throw std::runtime_error("bad control line");
    const std::string name = sent->find("control")->text;
    send(line);
    return wait_for(
        [&](const json::Value& m) {
          const json::Value* c = m.find("control");
          return c && c->is_string() && c->text == name;
        },
        deadline);
  }

  std::optional<json::Value> window(std::string_view label) {
    auto listing = control(R"({"control":"windows"})");
    if (!listing) return std::nullopt;
    for (const auto& w : listing->find("windows")->items)
      if (w.find("label")->text == label) return w;
    return std::nullopt;
  }

  std::size_t window_count() {
    auto listing = control(R"({"control":"windows"})");
    return listing ? listing->find("windows")->items.size() : 0;
  }

  // Exit status once the program ended, or -1 after the deadline.
  int wait_exit(std::chrono::milliseconds deadline = 5000ms) { return process_->wait_exit(deadline); }
  int terminate(std::chrono::milliseconds deadline = 5000ms) { return process_->terminate(deadline); }

  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Waits until the log holds `text`.
  bool wait_log(std::string_view text, std::chrono::milliseconds deadline = 5000ms) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  fs::path home_;
  fs::path log_path_;
  std::optional<vantorix_testing::PipedProcess> process_;
  std::deque<std::string> kept_;
};

// A headless application listening for the Expert Advisor on a free port.
inline HeadlessOptions on_free_port(uint16_t& port, HeadlessOptions o = {}) {
  port = free_port();
  o.args.push_back("--listen");
  o.args.push_back("127.0.0.1:" + std::to_string(port));
  return o;
}

}  // namespace headless_test
