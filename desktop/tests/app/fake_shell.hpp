/*
 * Stands in for the real shell without opening windows or starting a loop, so a test can drive
 * application code and then inspect what it asked for. Window and tray calls go through one
 * recorder, which notes the call and then decides whether it fails. Broadcast events instead pass
 * a gate guarded by a mutex and a condition variable, so a test thread can stall, count or break
 * them while another thread is emitting. Events for a single listener bypass that gate and are
 * only stored.
 */
#pragma once
// A Shell for in-process tests: it records the window calls made on it (and
// can fail them), and its emit can hold events back or refuse them.
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace fake_shell {

using namespace vantorix_desktop;
namespace core = mt5_bridge_core;
using namespace std::chrono_literals;

class FakeShell final : public Shell {
 public:
  bool tray_host = true;
  // Set by the test alone: create_window records its call but adds no label here. Being a set, it
  // lists labels in sorted order.
  std::set<std::string> windows = {"main"};
  // Matched against the whole recorded text, so a title call needs the title too, as in "title
  // main Chart".
  std::set<std::string> failing;  // calls ("show main") that fail
  std::vector<std::string> calls;
  std::optional<TrayConfig> tray;
  std::optional<int> exit_code;

  // The emit is counted and announced before it waits, so wait_emits can see one that is still
  // held back. Once released, a pending throw is used up before a pending failure.
  Status emit(std::string_view, std::string) override {
    std::unique_lock lk(mu_);
    ++emits_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !stalled_; });
    if (throws_ > 0) {
      --throws_;
      throw std::runtime_error("the page host broke");
    }
    if (failures_ > 0) {
      --failures_;
      return core::err("the page is gone");
    }
    return core::ok_status();
  }
  void stall() {
    std::lock_guard lk(mu_);
    stalled_ = true;
  }
  // Wakes every waiter, because held emits and wait_emits share the one condition variable.
  void release() {
    std::lock_guard lk(mu_);
    stalled_ = false;
    cv_.notify_all();
  }
  void fail_next_emits(int n) {
    std::lock_guard lk(mu_);
    failures_ = n;
  }
  // The next n emits throw instead of returning.
  void throw_next_emits(int n) {
    std::lock_guard lk(mu_);
    throws_ = n;
  }
  // n is a total since construction, not a number of further emits; returns false if the deadline
  // passes first.
  bool wait_emits(int n, std::chrono::milliseconds deadline = 5000ms) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, deadline, [&] { return emits_ >= n; });
  }
  int emits() {
    std::lock_guard lk(mu_);
    return emits_;
  }

  // Neither stalled nor failed, and not counted by emits().
  Status emit_to(int64_t listener, std::string_view, std::string payload_json) override {
    std::lock_guard lk(mu_);
    handed_.emplace_back(listener, std::move(payload_json));
    return core::ok_status();
  }
  // What `emit_to` was given, as (listener, payload), in the order of the calls.
  std::vector<std::pair<int64_t, std::string>> handed() {
    std::lock_guard lk(mu_);
    return handed_;
  }

  bool has_window(std::string_view label) const override { return windows.contains(std::string(label)); }
  std::vector<std::string> window_labels() const override { return {windows.begin(), windows.end()}; }
  Status create_window(const WindowConfig& c) override { return record("create " + c.label); }
  Status show_window(std::string_view l) override { return record("show " + std::string(l)); }
  Status hide_window(std::string_view l) override { return record("hide " + std::string(l)); }
  Status unminimize_window(std::string_view l) override { return record("unminimize " + std::string(l)); }
  Status minimize_window(std::string_view l) override { return record("minimize " + std::string(l)); }
  Status focus_window(std::string_view l) override { return record("focus " + std::string(l)); }
  Status set_window_title(std::string_view l, std::string_view t) override {
    return record("title " + std::string(l) + " " + std::string(t));
  }
  Status register_tray(TrayConfig c) override {
    // Kept even when "tray" is set to fail, since the result is decided afterwards.
    tray = std::move(c);
    return record("tray");
  }
  bool has_tray_host() const override { return tray_host; }
  std::pair<uint32_t, uint32_t> system_icon_size() const override { return {0, 0}; }
  Status notify(std::string_view, std::string_view) override { return core::ok_status(); }
  Status open_with_desktop(std::string_view) override { return core::ok_status(); }
  void exit(int code) override { exit_code = code; }
  // Runs the work at once on the calling thread, so its effects are visible when this returns.
  void post_main(std::function<void()> work) override { work(); }
  Result<int> run(ShellHooks) override { return 0; }

 private:
  // The call is noted before the failure check, so refused calls appear in the list as well.
  Status record(std::string call) {
    calls.push_back(call);
    if (failing.contains(call)) return core::err("refused: " + call);
    return core::ok_status();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_ = false;
  int failures_ = 0;
  int throws_ = 0;
  int emits_ = 0;
  std::vector<std::pair<int64_t, std::string>> handed_;
};

}  // namespace fake_shell
