#pragma once
// Named arguments of an invocation, taken one by one with the shell's texts:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being
// "command {command} missing required key {key}", the bytes-payload text, or
// the JSON reader's description of a mismatch.
//
// Kinds and their rules for a missing key and for null:
//   text, flag, integer, typed object   missing: error   null: error
//   optional text / integer / JSON      missing: absent  null: absent
//   JSON                                missing: error   null: the value null
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/result.hpp"
#include "shell/shell.hpp"

namespace vantorix_desktop {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

class Args {
 public:
  // `command` is the name the texts give (the invocation's own by default).
  explicit Args(const Invocation& inv) : Args(inv, inv.command) {}
  Args(const Invocation& inv, std::string_view command) : body_(inv.body), command_(command) {}

  Result<std::string> text(std::string_view key) const;
  Result<bool> flag(std::string_view key) const;
  Result<int64_t> integer(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<int64_t>> optional_integer(std::string_view key) const;
  Result<std::optional<mt5_bridge_core::json::Value>> optional_json(std::string_view key) const;
  Result<mt5_bridge_core::json::Value> json(std::string_view key) const;

  // A typed object: `decode` reads the present member (null included) and
  // returns the value or the reader's text.
  template <class T, class Decode>
  Result<T> typed(std::string_view key, Decode&& decode) const {
    auto m = required(key);
    if (!m) return std::move(m).take_error();
    Result<T> r = decode(**m);
    if (!r) return mt5_bridge_core::err(invalid_args(command_, key, r.error()));
    return r;
  }

 private:
  // The member; nullptr when missing. Fails only on a bytes body.
  Result<const mt5_bridge_core::json::Value*> member(std::string_view key) const;
  Result<const mt5_bridge_core::json::Value*> required(std::string_view key) const;
  mt5_bridge_core::Error wrap(std::string_view key, std::string_view reason) const;

  const mt5_bridge_core::CommandCall& body_;
  std::string command_;
};

}  // namespace vantorix_desktop
