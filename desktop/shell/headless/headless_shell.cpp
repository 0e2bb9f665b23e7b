/*
 * Turns protocol lines into calls on the shell and its hooks, and keeps windows and one tray as
 * plain records. A line given to feed_line becomes queued work; run takes it off the queue, and
 * handle_line passes it to handle_control or handle_invocation. Three mutexes split the state: mu_
 * for windows and tray, queue_mu_ for pending work and the exit code, out_mu_ for the sink. Where
 * mu_ and out_mu_ are held together, mu_ comes first. Hooks and tray handlers are called with none
 * of the three held, so that they can call back into the shell.
 */
#include "shell/headless/headless_shell.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "shell/base64.hpp"

namespace vantorix_desktop {

namespace json = mt5_bridge_core::json;
using mt5_bridge_core::err;
using mt5_bridge_core::ok_status;

namespace {

Status no_window(std::string_view label) { return err(fmt::format("no window labelled {}", label)); }

// Answers an invocation with one line carrying the driver's id.
class LineResponder final : public Responder {
 public:
  LineResponder(json::Value id, std::function<void(std::string_view)> write)
      : id_(std::move(id)), write_(std::move(write)) {}

 protected:
  // Bytes go out as Base64 under "ok64". Other replies already hold JSON text, which is placed
  // under "ok" as it stands, so malformed text there would spoil the whole line.
  void deliver_ok(Reply reply) override {
    json::Writer w;
    w.begin_object().key("id").value(id_);
    if (reply.kind == Reply::Kind::Bytes) w.key("ok64").value(base64_encode(reply.data));
    else w.key("ok").raw(reply.data);
    w.end_object();
    write_(w.str());
  }
  // The text is not quoted or escaped here, so it must already be a complete JSON value.
  void deliver_err(std::string json_text) override {
    json::Writer w;
    w.begin_object().key("id").value(id_).key("err").raw(json_text).end_object();
    write_(w.str());
  }

 private:
  // Kept as a JSON value and not as text, so that a number comes back as a number and a missing id
  // as null.
  json::Value id_;
  std::function<void(std::string_view)> write_;
};

// The shape of a refused control line, for example {"control":"menu","error":"no tray"}; the
// "error" key tells it from an answer.
std::string control_error(std::string_view control, std::string_view message) {
  json::Writer w;
  w.begin_object().field("control", control).field("error", message).end_object();
  return w.take();
}

// A missing member and one of another type both give null, so callers cannot tell them apart. The
// pointer leads into msg and must not outlive it.
const json::Value* string_member(const json::Value& msg, std::string_view key) {
  const json::Value* v = msg.find(key);
  return v && v->is_string() ? v : nullptr;
}

}  // namespace

HeadlessShell::HeadlessShell(Sink out) : out_(std::move(out)) {}

// The sink runs with out_mu_ held, so it must not lead back to write: the same thread cannot lock
// a std::mutex twice.
void HeadlessShell::write(std::string_view line) {
  std::lock_guard lk(out_mu_);
  out_(line);
}

// Parsing waits until run reaches the line, so malformed text shows up as an answer line and not
// as a failure here. Lines fed before run starts stay queued.
void HeadlessShell::feed_line(std::string line) {
  post_main([this, line = std::move(line)] { handle_line(line); });
}

void HeadlessShell::announce_exit(int code) {
  json::Writer w;
  w.begin_object().field("exit", code).end_object();
  write(w.str());
}

// ---- Shell -----------------------------------------------------------------------

Status HeadlessShell::emit(std::string_view event, std::string payload_json) {
  // The listeners have a lock of their own, so the labels are collected first and then matched
  // against the open windows. "to" follows the order in which windows were created, and the line
  // is written even when that list is empty.
  const auto listening = listeners_.windows_listening(event);
  json::Writer w;
  w.begin_object().field("event", event).key("to").begin_array();
  {
    std::lock_guard lk(mu_);
    for (const auto& win : windows_)
      if (listening.contains(win.config.label)) w.value(win.config.label);
  }
  w.end_array().key("payload").raw(payload_json).end_object();
  write(w.str());
  return ok_status();
}

Status HeadlessShell::emit_to(int64_t listener, std::string_view event, std::string payload_json) {
  // An id that is gone, that listens for another event, or whose window has closed drops the event
  // and still reports success, so a sender racing with an unlisten or a close sees no error.
  const auto target = listeners_.target(listener, event);
  if (!target) return ok_status();
  {
    std::lock_guard lk(mu_);
    if (!find(target->window)) return ok_status();
  }
  json::Writer w;
  w.begin_object().field("event", event).key("to").begin_array().value(target->window).end_array();
  w.key("payload").raw(payload_json).end_object();
  write(w.str());
  return ok_status();
}

// The caller must hold mu_, and may use the pointer only while it does: adding or erasing a window
// can move the elements of windows_.
HeadlessShell::Window* HeadlessShell::find(std::string_view label) {
  for (auto& w : windows_)
    if (w.config.label == label) return &w;
  return nullptr;
}
const HeadlessShell::Window* HeadlessShell::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w.config.label == label) return &w;
  return nullptr;
}

// Locks mu_ itself, so code that already holds it must call find instead.
bool HeadlessShell::has_window(std::string_view label) const {
  std::lock_guard lk(mu_);
  return find(label) != nullptr;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.config.label);
  return out;
}

Status HeadlessShell::create_window(const WindowConfig& config) {
  std::lock_guard lk(mu_);
  if (find(config.label)) return err(fmt::format("a window labelled {} already exists", config.label));
  Window w{config, config.visible, false, false};
  // A window created hidden never takes the focus, whatever its config asks. Clearing the others
  // first, here and in focus_window, keeps at most one window focused.
  if (config.visible && config.focus) {
    for (auto& other : windows_) other.focused = false;
    w.focused = true;
  }
  windows_.push_back(std::move(w));
  return ok_status();
}

// Leaves the minimized flag and the focus alone. To bring back a hidden, minimized window, call
// this and unminimize_window before focus_window, which refuses a window still off screen.
Status HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  w->visible = true;
  return ok_status();
}

Status HeadlessShell::hide_window(std::string_view label) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  w->visible = false;
  // The focus passes to no other window, so afterwards there may be none that has it.
  w->focused = false;
  return ok_status();
}

Status HeadlessShell::unminimize_window(std::string_view label) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  w->minimized = false;
  return ok_status();
}

Status HeadlessShell::minimize_window(std::string_view label) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  w->minimized = true;
  w->focused = false;
  return ok_status();
}

Status HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  // Like a desktop, focus only lands on a window that is on screen.
  if (!w->visible || w->minimized) return err(fmt::format("window {} is not on screen", label));
  for (auto& other : windows_) other.focused = false;
  w->focused = true;
  return ok_status();
}

Status HeadlessShell::set_window_title(std::string_view label, std::string_view title) {
  std::lock_guard lk(mu_);
  Window* w = find(label);
  if (!w) return no_window(label);
  w->config.title = std::string(title);
  return ok_status();
}

// The first tray stays for the life of the shell; a second is refused whatever its id.
Status HeadlessShell::register_tray(TrayConfig config) {
  std::lock_guard lk(mu_);
  if (tray_) return err(fmt::format("a tray with id {} already exists", tray_->id));
  tray_ = std::move(config);
  return ok_status();
}

Status HeadlessShell::notify(std::string_view title, std::string_view body) {
  json::Writer w;
  w.begin_object().key("notify").begin_object().field("title", title).field("body", body).end_object().end_object();
  write(w.str());
  return ok_status();
}

Status HeadlessShell::open_with_desktop(std::string_view argument) {
  json::Writer w;
  w.begin_object().field("open", argument).end_object();
  write(w.str());
  return ok_status();
}

// Only the first code counts. The work item now running finishes, then run returns and whatever is
// still queued is never run.
void HeadlessShell::exit(int code) {
  std::lock_guard lk(queue_mu_);
  if (!exit_code_) exit_code_ = code;
  queue_cv_.notify_all();
}

void HeadlessShell::post_main(std::function<void()> work) {
  std::lock_guard lk(queue_mu_);
  queue_.push_back(std::move(work));
  queue_cv_.notify_all();
}

// The order matters: hooks are stored first, then the configured windows are made, then setup runs
// and finds them in place. A failure in either step ends run with that error before a queued line
// is handled.
Result<int> HeadlessShell::run(ShellHooks hooks) {
  hooks_ = std::move(hooks);
  for (const auto& w : hooks_.windows) {
    auto made = create_window(w);
    if (!made) return std::move(made).take_error();
  }
  if (hooks_.setup) {
    auto ready = hooks_.setup();
    if (!ready) return std::move(ready).take_error();
  }
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lk(queue_mu_);
      // The exit code is looked at before the queue, so an exit called during setup returns at
      // once even if lines are waiting. The condition also catches a notify that came before this
      // wait began.
      queue_cv_.wait(lk, [&] { return exit_code_ || !queue_.empty(); });
      if (exit_code_) return *exit_code_;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs after queue_mu_ is released, because the work may itself call post_main or exit, which
    // lock it.
    work();
  }
}

// ---- Lines from the driver -------------------------------------------------------

void HeadlessShell::handle_line(const std::string& line) {
  auto msg = json::parse(line);
  if (!msg || !msg->is_object()) {
    // No id can be taken from a line that is not a JSON object, so the driver gets a null one
    // along with the reason.
    json::Writer w;
    w.begin_object().key("id").null().field("err", msg ? std::string("expected a JSON object") : msg.error());
    w.end_object();
    write(w.str());
    return;
  }
  // The presence of "control" decides the kind of line, even if "cmd" is there too.
  if (const json::Value* control = msg->find("control")) {
    if (!control->is_string()) {
      write(control_error("", "\"control\" must be a string"));
      return;
    }
    handle_control(*msg, control->text);
    return;
  }
  handle_invocation(*msg);
}

void HeadlessShell::handle_invocation(const json::Value& msg) {
  json::Value id = json::Value::null();
  if (const json::Value* given = msg.find("id")) id = *given;
  // A hook can keep the responder and answer later, from another thread. Its callback holds a bare
  // pointer to this shell, so the shell must outlive it.
  auto responder = std::make_shared<LineResponder>(id, [this](std::string_view l) { write(l); });

  const json::Value* cmd = string_member(msg, "cmd");
  if (!cmd) {
    responder->reject("\"cmd\" must be a string");
    return;
  }
  Invocation inv;
  inv.command = cmd->text;
  // Used only when "window" is absent; one that is not a string is refused below and does not fall
  // back to this.
  inv.window = "main";
  if (const json::Value* win = msg.find("window")) {
    if (!win->is_string()) {
      responder->reject("\"window\" must be a string");
      return;
    }
    inv.window = win->text;
  }
  if (!has_window(inv.window)) {
    responder->reject(fmt::format("no window labelled {}", inv.window));
    return;
  }
  // "body64" wins if "args" is given too. A value that is not a string and text that does not
  // decode both leave bytes unset and so get the same answer.
  if (const json::Value* body64 = msg.find("body64")) {
    std::optional<std::string> bytes;
    if (body64->is_string()) bytes = base64_decode(body64->text);
    if (!bytes) {
      responder->reject("\"body64\" must be Base64 text");
      return;
    }
    inv.body = mt5_bridge_core::RawPayload{std::move(*bytes)};
  } else if (const json::Value* args = msg.find("args")) {
    inv.body = json::sorted_map_form(*args);
  }
  if (const json::Value* headers = msg.find("headers")) {
    if (!headers->is_object()) {
      responder->reject("\"headers\" must be an object of texts");
      return;
    }
    for (const auto& [name, value] : headers->members) {
      if (!value.is_string()) {
        responder->reject("\"headers\" must be an object of texts");
        return;
      }
      std::string lower = name;
      // Lower case lets hooks look a name up in one spelling; "X-Id" and "x-id" become one entry,
      // and the one visited later wins. Taking unsigned char keeps std::tolower defined for bytes
      // above 127.
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      inv.headers[lower] = value.text;
    }
  }
  inv.responder = responder;

  // A plugin command counts as handled even when it was refused, so it never reaches the program's
  // own hook. The final reject is for commands that neither of the two took.
  if (handle_plugin_invocation(*this, hooks_, listeners_, inv)) return;
  if (hooks_.invoke && hooks_.invoke(inv)) return;
  responder->reject(command_not_found(inv.command));
}

// Runs on the main thread. Each branch writes one answer of its own and returns, so the write at
// the end is reached only by a name that matched none of them.
void HeadlessShell::handle_control(const json::Value& msg, const std::string& control) {
  auto window_arg = [&]() -> std::optional<std::string> {
    const json::Value* w = string_member(msg, "window");
    if (!w) return std::nullopt;
    return w->text;
  };

  if (control == "windows") {
    json::Writer w;
    w.begin_object().field("control", control).key("windows").begin_array();
    {
      std::lock_guard lk(mu_);
      for (const auto& win : windows_) {
        w.begin_object()
            .field("label", win.config.label)
            .field("url", win.config.url)
            .field("title", win.config.title)
            .field("width", win.config.width)
            .field("height", win.config.height)
            .field("minWidth", win.config.min_width)
            .field("minHeight", win.config.min_height)
            .field("visible", win.visible)
            .field("minimized", win.minimized)
            .field("focused", win.focused)
            .end_object();
      }
    }
    w.end_array().end_object();
    write(w.str());
    return;
  }

  if (control == "close") {
    auto label = window_arg();
    if (!label || !has_window(*label)) {
      write(control_error(control, "no such window"));
      return;
    }
    WindowEvent ev(WindowEvent::Kind::CloseRequested, *label);
    // Called before anything is removed, so the hook still finds the window and can hide it
    // instead. Its decision is read back from ev.
    if (hooks_.on_window_event) hooks_.on_window_event(ev);
    if (!ev.close_prevented()) {
      {
        std::lock_guard lk(mu_);
        std::erase_if(windows_, [&](const Window& w) { return w.config.label == *label; });
      }
      // Otherwise a later window with the same label would be named as a receiver of events that
      // only the closed page had asked for.
      listeners_.forget_window(*label);
    }
    json::Writer w;
    w.begin_object().field("control", control).field("window", *label).field("closed", !ev.close_prevented());
    w.end_object();
    write(w.str());
    return;
  }

  if (control == "minimize") {
    auto label = window_arg();
    // An unknown label is the only way minimize_window fails, so one message covers both cases.
    if (!label || !minimize_window(*label)) {
      write(control_error(control, "no such window"));
      return;
    }
    json::Writer w;
    w.begin_object().field("control", control).field("window", *label).end_object();
    write(w.str());
    return;
  }

  if (control == "tray") {
    const json::Value* event = string_member(msg, "event");
    TrayEvent ev;
    if (event && event->text == "left-up") {
      ev = {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Up};
    } else if (event && event->text == "left-down") {
      ev = {TrayEvent::Kind::Click, TrayEvent::Button::Left, TrayEvent::ButtonState::Down};
    } else if (event && event->text == "right-click") {
      ev = {TrayEvent::Kind::Click, TrayEvent::Button::Right, TrayEvent::ButtonState::Up};
    } else {
      write(control_error(control, "\"event\" must be \"left-up\", \"left-down\" or \"right-click\""));
      return;
    }
    std::function<void(const TrayEvent&)> handler;
    // Only reported, as there is no menu to draw. "right-click" gives true whatever the tray's
    // setting; with menu_on_left_click set, "left-down" gives true and "left-up" false.
    bool menu_opened = false;
    {
      std::lock_guard lk(mu_);
      if (!tray_) {
        write(control_error(control, "no tray"));
        return;
      }
      // Copied so that it can be called once mu_ is released; a handler that shows or focuses a
      // window locks mu_ again.
      handler = tray_->on_icon;
      // The menu opens on the right button, and on the left one's press only
      // when the tray asks for it.
      menu_opened = ev.button == TrayEvent::Button::Right ||
                    (tray_->menu_on_left_click && ev.state == TrayEvent::ButtonState::Down);
    }
    if (handler) handler(ev);
    json::Writer w;
    // event cannot be null here, since the last branch above has returned in that case.
    w.begin_object().field("control", control).field("event", event->text).field("menuOpened", menu_opened);
    w.end_object();
    write(w.str());
    return;
  }

  if (control == "menu") {
    const json::Value* id = string_member(msg, "id");
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lk(mu_);
      if (!tray_) {
        write(control_error(control, "no tray"));
        return;
      }
      handler = tray_->on_menu;
    }
    // Tested after the tray, so with no tray a malformed line is told "no tray". The id is not
    // looked up in the tray's menu but goes to the handler as given.
    if (!id) {
      write(control_error(control, "\"id\" must be a string"));
      return;
    }
    if (handler) handler(id->text);
    json::Writer w;
    w.begin_object().field("control", control).field("id", id->text).end_object();
    write(w.str());
    return;
  }

  if (control == "tray-info") {
    json::Writer w;
    w.begin_object().field("control", control);
    // Held to the end of the branch, because the tray's fields are read while the line is being
    // built.
    std::lock_guard lk(mu_);
    if (!tray_) {
      w.key("id").null().end_object();
      write(w.str());
      return;
    }
    w.field("id", tray_->id).field("tooltip", tray_->tooltip).field("icon", tray_->icon.has_value());
    w.field("menuOnLeftClick", tray_->menu_on_left_click).key("menu").begin_array();
    for (const auto& item : tray_->menu) {
      w.begin_object().field("id", item.id).field("text", item.text).field("enabled", item.enabled);
      w.field("accelerator", item.accelerator).end_object();
    }
    w.end_array().end_object();
    write(w.str());
    return;
  }

  if (control == "fetch") {
    const json::Value* url = string_member(msg, "url");
    constexpr std::string_view kOrigin = "app://localhost";
    if (!url || !url->text.starts_with(kOrigin) ||
        (url->text.size() > kOrigin.size() && url->text[kOrigin.size()] != '/')) {
      write(control_error(control, "\"url\" must start with app://localhost/"));
      return;
    }
    std::string path = url->text.substr(kOrigin.size());
    // Neither the query nor the fragment reaches the file server.
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    SchemeResponse r = hooks_.serve ? hooks_.serve(path) : SchemeResponse{404, {}, {}};
    json::Writer w;
    w.begin_object().field("control", control).field("status", r.status).key("headers").begin_object();
    for (const auto& [name, value] : r.headers) w.field(name, value);
    // Base64 lets a body with arbitrary bytes, such as an image, travel inside a line of JSON.
    w.end_object().field("body64", base64_encode(r.body)).end_object();
    write(w.str());
    return;
  }

  write(control_error(control, "unknown control"));
}

}  // namespace vantorix_desktop
