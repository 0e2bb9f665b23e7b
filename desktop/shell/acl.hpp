#pragma once
// Which of the shell's plugin commands a window may call. A plugin command is
// keyed "plugin:<plugin>|<command>"; the table maps each allowed key to the
// windows (by label pattern) and pages that may call it. The application's
// own commands are not in the table: every page of its own may call them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"

namespace vantorix_desktop {

// A window label pattern matched against the whole label, case-sensitively;
// "*" stands for any run of characters, none included.
class LabelPattern {
 public:
  static mt5_bridge_core::Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

enum class ExecutionContext { Local, Remote };

struct ResolvedCommand {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> webviews;
};

// "Command {} not allowed by ACL"
std::string not_allowed_by_acl(std::string_view key);

class CommandAuthority {
 public:
  using Table = std::map<std::string, std::vector<ResolvedCommand>, std::less<>>;
  CommandAuthority(Table allowed, Table denied) : allowed_(std::move(allowed)), denied_(std::move(denied)) {}

  // A call from the application's own page in the window `window_label`
  // (webviews carry their window's label here).
  bool allows(std::string_view key, std::string_view window_label,
              ExecutionContext caller = ExecutionContext::Local) const;

  const Table& allowed() const { return allowed_; }
  const Table& denied() const { return denied_; }

 private:
  Table allowed_;
  Table denied_;
};

}  // namespace vantorix_desktop
