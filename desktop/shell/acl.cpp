/*
 * Decides whether a window may run a command. CommandAuthority::allows looks the key up among the
 * denied entries, then among the allowed ones; a matching denial wins, and a key with no matching
 * entry is refused. Labels are compared through LabelPattern, whose compile rejects empty text.
 */
#include "shell/acl.hpp"

#include <fmt/format.h>

namespace vantorix_desktop {

mt5_bridge_core::Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  if (text.empty()) return mt5_bridge_core::err("a window label pattern cannot be empty");
  return LabelPattern(std::string(text));
}

// Glob match with '*' only: greedy with backtracking to the last star, linear
// in practice for the short labels windows carry.
bool LabelPattern::matches(std::string_view label) const {
  std::size_t p = 0, l = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (l < label.size()) {
    if (p < text_.size() && text_[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < text_.size() && text_[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string::npos) {
      // Each mismatch lets the last star take one more character. For "*ab" on "aab", the first
      // try fails at the second "a"; the retry from there matches.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < text_.size() && text_[p] == '*') ++p;
  // Pattern text left over means no match, but trailing stars may stand for nothing: "main*"
  // matches "main".
  return p == text_.size();
}

std::string not_allowed_by_acl(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

bool CommandAuthority::allows(std::string_view key, std::string_view window_label, ExecutionContext caller) const {
  auto matches_entry = [&](const ResolvedCommand& e) {
    // An entry for another context has no effect, even when it is a denial.
    if (e.context != caller) return false;
    for (const auto& w : e.windows)
      if (w.matches(window_label)) return true;
    for (const auto& w : e.webviews)
      if (w.matches(window_label)) return true;
    return false;
  };
  if (auto d = denied_.find(key); d != denied_.end())
    for (const auto& e : d->second)
      if (matches_entry(e)) return false;
  auto a = allowed_.find(key);
  if (a == allowed_.end()) return false;
  for (const auto& e : a->second)
    if (matches_entry(e)) return true;
  return false;
}

}  // namespace vantorix_desktop
