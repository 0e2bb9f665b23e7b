/*
 * Reads named arguments out of an invocation's JSON body and turns each into a typed value or an
 * error text that names the key and the command. Every getter begins with the same member lookup,
 * directly or through required, so a bytes body fails alike for all of them. The lookup hands out
 * pointers into the invocation's own body, which must therefore outlive the Args object.
 */
#include "shell/args.hpp"

#include <fmt/format.h>

namespace vantorix_desktop {

namespace json = mt5_bridge_core::json;
using mt5_bridge_core::err;
using mt5_bridge_core::Error;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Error Args::wrap(std::string_view key, std::string_view reason) const {
  return err(invalid_args(command_, key, reason));
}

Result<const json::Value*> Args::member(std::string_view key) const {
  if (std::holds_alternative<mt5_bridge_core::RawPayload>(body_)) {
    return wrap(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                 command_, key));
  }
  const json::Value& v = std::get<json::Value>(body_);
  // A body that is not an object counts as having no members: required getters report the key
  // missing, optional ones return absent.
  if (!v.is_object()) return static_cast<const json::Value*>(nullptr);
  // Of repeated keys the last counts, as in a map.
  const json::Value* found = nullptr;
  for (const auto& m : v.members)
    if (m.first == key) found = &m.second;
  return found;
}

Result<const json::Value*> Args::required(std::string_view key) const {
  auto m = member(key);
  // Two levels are tested: a failed Result means a bytes body, while a null pointer inside a good
  // Result means the key is missing. For key id of command open the latter reads "invalid args
  // `id` for command `open`: command open missing required key id".
  if (!m) return m;
  if (!*m) return wrap(key, fmt::format("command {} missing required key {}", command_, key));
  return m;
}

Result<std::string> Args::text(std::string_view key) const {
  return typed<std::string>(key, json::as_string);
}
Result<bool> Args::flag(std::string_view key) const { return typed<bool>(key, json::as_bool); }
Result<int64_t> Args::integer(std::string_view key) const { return typed<int64_t>(key, json::as_i64); }

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::move(m).take_error();
  // Null has to be caught before the reader sees it, so that it means absent; a present value of
  // the wrong type is still an error.
  if (!*m || (*m)->is_null()) return std::optional<std::string>();
  auto r = json::as_string(**m);
  if (!r) return wrap(key, r.error());
  return std::optional<std::string>(std::move(*r));
}

Result<std::optional<int64_t>> Args::optional_integer(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::move(m).take_error();
  if (!*m || (*m)->is_null()) return std::optional<int64_t>();
  auto r = json::as_i64(**m);
  if (!r) return wrap(key, r.error());
  return std::optional<int64_t>(*r);
}

Result<std::optional<json::Value>> Args::optional_json(std::string_view key) const {
  auto m = member(key);
  if (!m) return std::move(m).take_error();
  if (!*m || (*m)->is_null()) return std::optional<json::Value>();
  return std::optional<json::Value>(**m);
}

Result<json::Value> Args::json(std::string_view key) const {
  auto m = required(key);
  if (!m) return std::move(m).take_error();
  // Null passes, since required only checks that the member exists. The result is a copy,
  // independent of the body.
  return **m;
}

}  // namespace vantorix_desktop
