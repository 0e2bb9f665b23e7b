#pragma once
// The webview shell as the application sees it: windows by label, events to
// the pages, the tray, notifications, the desktop's opener, the main thread
// and the registry of shared state. Start-up and every command talk to this
// interface only; a backend (the headless one for tests, a windowing one for
// the desktop) does the rest.
//
// Threads: `emit`, `post_main` and the responders of invocations may be used
// from any thread and never block. Window, tray and notification calls are
// made on the main thread (the thread that runs `run`); from elsewhere, post
// them there with `post_main`.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "mt5_bridge_core/bridge/bridge_messages.hpp"

namespace vantorix_desktop {

using mt5_bridge_core::Result;
using mt5_bridge_core::Status;

// ---- Invocations -------------------------------------------------------------

// A command's answer on success: encoded JSON text, or raw bytes for the
// commands that reply with bytes.
struct Reply {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data;

  static Reply null() { return Reply{Kind::Json, "null"}; }
  static Reply json_text(std::string text) { return Reply{Kind::Json, std::move(text)}; }
  static Reply json(const mt5_bridge_core::json::Value& v) { return json_text(mt5_bridge_core::json::to_string(v)); }
  static Reply bytes(std::string raw) { return Reply{Kind::Bytes, std::move(raw)}; }
};

// Answers one invocation exactly once; later answers are ignored. Usable from
// any thread. A failure is sent to the page as a JSON string.
class Responder {
 public:
  virtual ~Responder() = default;
  void resolve(Reply reply);
  void reject(std::string message);
  bool answered() const;

 protected:
  virtual void deliver_ok(Reply reply) = 0;
  virtual void deliver_err(std::string json_text) = 0;

 private:
  mutable std::mutex mu_;
  bool done_ = false;
};

// Request header names are held in lower case.
using Headers = std::map<std::string, std::string>;

struct Invocation {
  std::string command;
  std::string window;  // label of the calling window
  // The named arguments (object keys sorted, the last of repeated keys kept,
  // as a map holds them) or the raw byte body.
  mt5_bridge_core::CommandCall body = mt5_bridge_core::json::Value::object();
  Headers headers;
  std::shared_ptr<Responder> responder;
};

// "Command {} not found"
std::string command_not_found(std::string_view name);

// ---- Windows -----------------------------------------------------------------

struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the application's origin
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focus = true;
};

// What the user or the desktop did to a window. For a close request the
// handler may call `prevent_close()`; the window then stays.
class WindowEvent {
 public:
  enum class Kind { CloseRequested, Focused, Unfocused };
  WindowEvent(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}
  Kind kind() const { return kind_; }
  const std::string& label() const { return label_; }
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  Kind kind_;
  std::string label_;
  bool prevented_ = false;
};

// ---- Tray --------------------------------------------------------------------

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes
};

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::optional<Icon> icon;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent&)> on_icon;
};

// ---- State registry ----------------------------------------------------------

// One shared value per type, registered once and kept for the process's life.
class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lk(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lk(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// ---- What the application hands the backend's run loop --------------------------

// One answer of the application's own scheme (app://localhost/...).
struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class CommandAuthority;

struct ShellHooks {
  // Created, in this order, before `setup` runs.
  std::vector<WindowConfig> windows;
  // Runs once on the main thread when the loop is ready; a failure abandons
  // the start and `run` reports it.
  std::function<Status()> setup;
  // Window events of every window (close requests among them).
  std::function<void(WindowEvent&)> on_window_event;
  // The application's commands: true when it took the invocation over (and
  // answers it), false when it does not know the name.
  std::function<bool(Invocation&)> invoke;
  // Which plugin commands a window may call.
  std::shared_ptr<const CommandAuthority> authority;
  // Serves app://localhost/<path>; given the path with its leading "/".
  std::function<SchemeResponse(std::string_view path)> serve;
  // A page has just started listening to `event`; `listener` is the id its
  // listen got (for `emit_to`). Runs on the thread that serves invocations.
  std::function<void(const std::string& event, int64_t listener)> on_listen;
};

// ---- The shell -----------------------------------------------------------------

class Shell {
 public:
  virtual ~Shell() = default;

  // Events: to every window, hidden ones included; the page's listeners pick
  // them up. `payload_json` is encoded JSON. Never blocks.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // One event to one listener only (the id its page's listen got); nothing
  // when that listener is gone. Pages get what `emit` and `emit_to` queue in
  // the order of the calls. Never blocks.
  virtual Status emit_to(int64_t listener, std::string_view event, std::string payload_json) = 0;

  // Windows, by label.
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Status create_window(const WindowConfig& config) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status minimize_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status set_window_title(std::string_view label, std::string_view title) = 0;

  // The tray; at most one per id. Whether the desktop shows trays at all:
  // without a tray host the main window's close minimizes it instead.
  virtual Status register_tray(TrayConfig config) = 0;
  virtual bool has_tray_host() const = 0;

  // The desktop's icon size for windows; 0 when it does not say.
  virtual std::pair<uint32_t, uint32_t> system_icon_size() const = 0;

  virtual Status notify(std::string_view title, std::string_view body) = 0;
  // Opens a path or link with the desktop's opener; does not wait for it.
  virtual Status open_with_desktop(std::string_view argument) = 0;

  // Ends the run loop; `run` then returns `code`.
  virtual void exit(int code) = 0;
  // Runs `work` on the main thread, after what is already queued there.
  virtual void post_main(std::function<void()> work) = 0;

  // Creates the windows, runs the set-up and serves windows, tray and
  // invocations until `exit`; returns the exit code, or the failure that
  // ended the start (a failed set-up).
  virtual Result<int> run(ShellHooks hooks) = 0;

  StateRegistry& state() { return state_; }

 private:
  StateRegistry state_;
};

}  // namespace vantorix_desktop
