/*
 * Sends log messages by target name to spdlog loggers that share one stderr sink, and copies those
 * that pass to in-memory captures. A process-wide registry holds the filter, the loggers made so
 * far and weak references to the captures, under one mutex. A filter text is parsed into
 * directives; the level they give a target is set on its logger at creation and again when the
 * filter changes. The environment variable is read at most once, on first use, unless set_filter
 * came before. A write picks its logger and captures under the registry lock, then logs and stores
 * after releasing it.
 */
#include "mt5_bridge_core/base/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace mt5_bridge_core::log {

// Owned by its LogCapture and weakly known to the registry. A write() that already took a strong
// reference can still append after the LogCapture is gone. It has its own mutex so that reading a
// capture does not hold up the registry.
struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<CapturedLine> lines;
};

namespace {

// Ignores case, so "WARN" and "Warning" both give Warn. An unknown word gives nothing, which is
// how Filter::parse tells a bare level from a bare target.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-')) return false;
  }
  return true;
}

// Matches whole path segments: "a::b" matches "a::b" and "a::b::c" but not "a::bc".
bool prefix_matches(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

spdlog::level::level_enum to_spd(Level l) {
  switch (l) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

// The methods ending in _locked expect the caller to hold mu.
struct Registry {
  std::mutex mu;
  // kDefaultFilter has to be a text that Filter::parse accepts, since the result is dereferenced
  // without a test.
  Filter filter = *Filter::parse(kDefaultFilter);
  bool env_read = false;
  // The _mt sink does its own locking, so write() can log without holding mu.
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  // std::less<> lets find() take a string_view without building a string.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<std::weak_ptr<LogCapture::State>> captures;

  Registry() {
    // The Z in the pattern is literal text, so the formatter has to run in UTC for it to be true.
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                     spdlog::pattern_time_type::utc));
  }

  void ensure_env_locked() {
    if (env_read) return;
    // Set before parsing: an unset or unreadable variable leaves the filter as it is and is not
    // tried again.
    env_read = true;
    if (const char* env = std::getenv(kFilterEnv)) {
      if (auto f = Filter::parse(env)) filter = std::move(*f);
    }
  }

  std::shared_ptr<spdlog::logger> logger_locked(std::string_view target) {
    auto it = loggers.find(target);
    if (it != loggers.end()) return it->second;
    auto lg = std::make_shared<spdlog::logger>(std::string(target), sink);
    lg->set_level(to_spd(filter.level_for(target)));
    loggers.emplace(std::string(target), lg);
    return lg;
  }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging may run during static teardown
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "OFF";
}

// Reads comma-separated directives: a level alone applies to all targets, a target alone means
// Trace, and target=level sets one. "warn, a::b=debug" gives {"", Warn} and {"a::b", Debug}. Empty
// parts are skipped, but one bad part rejects the whole text.
std::optional<Filter> Filter::parse(std::string_view text) {
  Filter f;
  text = trim(text);
  if (text.empty()) return std::nullopt;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view part = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!part.empty()) {
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        if (auto lvl = parse_level(part)) {
          f.directives_.push_back({"", *lvl});
        } else if (valid_target(part)) {
          f.directives_.push_back({std::string(part), Level::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        std::string_view target = trim(part.substr(0, eq));
        auto lvl = parse_level(trim(part.substr(eq + 1)));
        if (!lvl || !valid_target(target)) return std::nullopt;
        f.directives_.push_back({std::string(target), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals text.size(), where substr still works and yields an empty
    // part.
    start = comma + 1;
  }
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

// The longest matching target wins. With "info,a=warn,a::b=debug", a::b::c gets Debug, a::x gets
// Warn and c gets Info.
Level Filter::level_for(std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    bool match = d.target.empty() || prefix_matches(d.target, target);
    if (!match) continue;
    // Later directives of equal specificity win, as in the usual filter syntax.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best ? best->level : Level::Error;
}

bool set_filter(std::string_view text) {
  auto f = Filter::parse(text);
  if (!f) return false;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Keeps a later first use from replacing this filter with the environment's.
  r.env_read = true;
  r.filter = std::move(*f);
  // Loggers keep their own level, so existing ones must be updated; later ones take theirs in
  // logger_locked().
  for (auto& [name, lg] : r.loggers) lg->set_level(to_spd(r.filter.level_for(name)));
  return true;
}

void init_from_env() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.ensure_env_locked();
  for (auto& [name, lg] : r.loggers) lg->set_level(to_spd(r.filter.level_for(name)));
}

bool enabled(std::string_view target, Level level) {
  // Off is the highest spdlog level and would pass should_log, so it is refused here.
  if (level == Level::Off) return false;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.ensure_env_locked();
  return r.logger_locked(target)->should_log(to_spd(level));
}

void write(std::string_view target, Level level, std::string_view message) {
  auto& r = registry();
  std::shared_ptr<spdlog::logger> lg;
  std::vector<std::shared_ptr<LogCapture::State>> caps;
  {
    std::lock_guard lock(r.mu);
    r.ensure_env_locked();
    lg = r.logger_locked(target);
    for (auto& w : r.captures) {
      if (auto s = w.lock()) caps.push_back(std::move(s));
    }
  }
  // A message below the target's level reaches neither stderr nor the captures.
  if (!lg->should_log(to_spd(level))) return;
  // Passed as an argument, so braces inside the message are not read as format fields.
  lg->log(to_spd(level), "{}", message);
  for (auto& c : caps) {
    std::lock_guard lock(c->mu);
    c->lines.push_back({std::string(target), level, std::string(message)});
  }
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.captures.push_back(state_);
}

LogCapture::~LogCapture() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Also sweeps out entries whose state has already expired.
  std::erase_if(r.captures, [&](const std::weak_ptr<State>& w) {
    auto s = w.lock();
    return !s || s == state_;
  });
}

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

std::vector<CapturedLine> LogCapture::lines_for(std::string_view target) const {
  std::lock_guard lock(state_->mu);
  std::vector<CapturedLine> out;
  for (const auto& l : state_->lines)
    if (l.target == target) out.push_back(l);
  return out;
}

bool LogCapture::contains(std::string_view target, Level level, std::string_view message) const {
  std::lock_guard lock(state_->mu);
  for (const auto& l : state_->lines)
    if (l.target == target && l.level == level && l.message == message) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mu);
  state_->lines.clear();
}

void LogTaskFailure::operator()(std::exception_ptr failure) const {
  // Null means the task ended without an exception, and std::rethrow_exception must not be given
  // null.
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    error(target_, "{} ended by an exception: {}", task_, e.what());
  } catch (...) {
    error(target_, "{} ended by an exception", task_);
  }
}

}  // namespace mt5_bridge_core::log
