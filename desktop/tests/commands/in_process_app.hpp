#pragma once
// The whole application on the headless backend inside the test process,
// for the cases the separate program cannot set up: a credential store the
// test holds (with a signed-in cloud configuration seeded before the start)
// and the log captured. The protocol lines are the program's.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/headless_process.hpp"
#include "app/startup.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "shell/headless/headless_shell.hpp"

namespace command_test {

namespace core = mt5_bridge_core;
using namespace std::chrono_literals;

inline constexpr std::string_view kSignedInEmail = "trader@vantorix.example";

class InProcessApp {
 public:
  // `api_url`: sign in to that service before the start. The bridge's port
  // is taken, so the background cloud tasks stay off and every request the
  // service sees comes from a command.
  explicit InProcessApp(std::optional<std::string> api_url = std::nullopt)
      : dir_(headless_test::temp_dir("vantorix-inproc-")),
        taken_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
        shell_([this](std::string_view line) { add(line); }) {
    // Nothing of the real user's in reach: no terminals, no user folders.
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("APPDATA");
    unsetenv("WINEPREFIX");
    const auto data = dir_ / "data" / "app.vantorix.desktop";
    std::filesystem::create_directories(data);
    if (api_url) {
      auto conn = core::sqlite::Connection::open(data / "risk_guard.sqlite3");
      if (!conn) throw std::runtime_error(conn.error());
      auto store = core::open_cloud_store(std::move(*conn), core::cloud_bridge_token_entry(), credentials);
      if (!store) throw std::runtime_error(store.error());
      auto saved = (*store)->save_cloud_config(core::CloudConfig{*api_url, std::string(kSignedInEmail), "bridge-tok"});
      if (!saved) throw std::runtime_error(saved.error());
    }
    vantorix_desktop::DesktopOptions options;
    options.listen_addr = "127.0.0.1:" + std::to_string(taken_.local_endpoint().port());
    options.credentials = &credentials;
    thread_ = std::thread([this, options] { code_ = vantorix_desktop::run_desktop_app(shell_, options); });
  }
  ~InProcessApp() {
    shell_.exit(0);
    thread_.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Sends an invocation and returns its answer line.
  std::optional<std::string> invoke(int64_t id, std::string_view cmd, std::string_view args = "{}") {
    shell_.feed_line("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) + "\",\"args\":" +
                     std::string(args) + "}");
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::unique_lock lk(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lk, 10s, [&] {
      for (const auto& l : lines_)
        if (l.starts_with(prefix)) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }

  core::MemoryCredentialStore credentials;

 private:
  void add(std::string_view line) {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
    cv_.notify_all();
  }

  std::filesystem::path dir_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor taken_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
  vantorix_desktop::HeadlessShell shell_;
  std::thread thread_;
  int code_ = -1;
};

}  // namespace command_test
