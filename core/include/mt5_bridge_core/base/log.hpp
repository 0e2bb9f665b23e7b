#pragma once
// Structured logging: one logger per target, a filter text read once from
// VANTORIX_LOG ("info,mt5_bridge_core=debug" when unset or unreadable), and a
// capture sink for tests that assert exact lines and levels.
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mt5_bridge_core::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Off = 5 };

inline constexpr std::string_view kMt5Server = "mt5_bridge_core::mt5_server";
inline constexpr std::string_view kRiskGuard = "mt5_bridge_core::risk_guard";
inline constexpr std::string_view kDiscipline = "mt5_bridge_core::discipline";
inline constexpr std::string_view kStateStore = "mt5_bridge_core::state_store";
inline constexpr std::string_view kCloudSync = "mt5_bridge_core::cloud_sync";
inline constexpr std::string_view kDesktop = "vantorix_desktop_lib";

inline constexpr std::string_view kDefaultFilter = "info,mt5_bridge_core=debug";
inline constexpr const char* kFilterEnv = "VANTORIX_LOG";

std::string_view level_name(Level level);

// A parsed filter: directives of target prefix and level; the longest
// matching prefix (on "::" boundaries) decides.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view text);
  Level level_for(std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: the default for every target
    Level level;
  };
  std::vector<Directive> directives_;
};

// Replaces the active filter (tests); returns false and keeps the old one
// when the text does not parse.
bool set_filter(std::string_view text);
// The filter read from the environment (once per process) or the default.
void init_from_env();

bool enabled(std::string_view target, Level level);
void write(std::string_view target, Level level, std::string_view message);

template <class... Args>
void emit(std::string_view target, Level level, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(target, level)) return;
  write(target, level, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void trace(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Trace, f, std::forward<Args>(a)...); }
template <class... Args>
void debug(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Debug, f, std::forward<Args>(a)...); }
template <class... Args>
void info(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Info, f, std::forward<Args>(a)...); }
template <class... Args>
void warn(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Warn, f, std::forward<Args>(a)...); }
template <class... Args>
void error(std::string_view t, fmt::format_string<Args...> f, Args&&... a) { emit(t, Level::Error, f, std::forward<Args>(a)...); }

// The completion handler for a task started on its own (co_spawn): an
// exception that ends the task is logged as an error on the target, naming
// the task, where a plain detached start would drop it without a word. Both
// texts must outlive the task (constants do).
class LogTaskFailure {
 public:
  constexpr LogTaskFailure(std::string_view target, std::string_view task) : target_(target), task_(task) {}
  void operator()(std::exception_ptr failure) const;

 private:
  std::string_view target_;
  std::string_view task_;
};

struct CapturedLine {
  std::string target;
  Level level;
  std::string message;
  bool operator==(const CapturedLine&) const = default;
};

// While alive, records every line that passes the filter (from any thread).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  std::vector<CapturedLine> lines_for(std::string_view target) const;
  bool contains(std::string_view target, Level level, std::string_view message) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mt5_bridge_core::log
