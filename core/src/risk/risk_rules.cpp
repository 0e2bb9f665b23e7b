/*
 * Reads, writes and checks the two rule sets, RiskRules and DisciplineRules, as JSON. Text is
 * parsed into a json::Value and then decoded through a table of keys for the struct; the writers
 * use the same keys, so a written set can be read back. A second path reads a rules document,
 * where updatedAt sits beside the rule fields and is split off before the rest is decoded. Its
 * timestamp goes through the RFC 3339 parser below. Decoding does not check ranges: whoever takes
 * in new discipline rules has to call validate_discipline_rules as well.
 */
#include "mt5_bridge_core/risk/risk_rules.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "mt5_bridge_core/base/log.hpp"

namespace mt5_bridge_core {

namespace {

using json::Value;

// The list has to be kept in step with the names stop_loss_mode_by_name accepts.
constexpr std::string_view kUnknownModeSuffix = ", expected one of `free`, `afterProgress`, `fixed`";

// Exact, case-sensitive match: "Fixed" gives nullopt. The names must equal those
// stop_loss_mode_text writes, or saved discipline rules no longer load.
std::optional<StopLossMode> stop_loss_mode_by_name(std::string_view name) {
  if (name == "free") return StopLossMode::Free;
  if (name == "afterProgress") return StopLossMode::AfterProgress;
  if (name == "fixed") return StopLossMode::Fixed;
  return std::nullopt;
}

Result<StopLossMode> unknown_mode(std::string_view name) {
  return err(fmt::format("unknown variant `{}`{}", name, kUnknownModeSuffix));
}

// A bare name, or the map form {"fixed": null} that some writers use for a
// variant without data.
Result<StopLossMode> as_stop_loss_mode(const Value& v) {
  if (v.is_string()) {
    if (auto m = stop_loss_mode_by_name(v.text)) return *m;
    return unknown_mode(v.text);
  }
  if (v.is_object()) {
    // The key names the variant and its value is the payload. Testing the size first also keeps
    // front() from being called on an empty map.
    if (v.members.size() != 1) return err(json::invalid_value(v, "map with a single key"));
    const auto& [name, payload] = v.members.front();
    auto m = stop_loss_mode_by_name(name);
    if (!m) return unknown_mode(name);
    // The name is judged before the payload, so {"other": 1} reports an unknown variant while
    // {"fixed": 1} reports the payload's type.
    if (!payload.is_null()) return err(json::invalid_type(payload, "unit"));
    return *m;
  }
  return err(json::invalid_type(v, "string or map"));
}

// The six required keys match the columns of the first risk_rules_cache table, and the five
// defaulted ones the columns added to it later. Keys must stay equal to those in write_risk_rules,
// because account and pending rows are stored in that form.
const json::StructSpec<RiskRules>& risk_rules_spec() {
  using json::as_bool;
  using json::as_f64;
  using json::as_i64;
  using json::defaulted;
  using json::required;
  // Built on the first call and shared from then on; the language makes this first construction
  // thread-safe.
  static const json::StructSpec<RiskRules> spec{
      "struct RiskRules",
      {
          required<&RiskRules::daily_loss_limit_usd, as_f64>("dailyLossLimitUsd"),
          required<&RiskRules::max_loss_limit_usd, as_f64>("maxLossLimitUsd"),
          required<&RiskRules::max_risk_per_trade_pct, as_f64>("maxRiskPerTradePct"),
          required<&RiskRules::auto_flatten_on_breach, as_bool>("autoFlattenOnBreach"),
          required<&RiskRules::news_filter_enabled, as_bool>("newsFilterEnabled"),
          required<&RiskRules::news_buffer_minutes, as_i64>("newsBufferMinutes"),
          defaulted<&RiskRules::require_stop_loss, as_bool>("requireStopLoss"),
          defaulted<&RiskRules::max_open_risk_pct, as_f64>("maxOpenRiskPct"),
          defaulted<&RiskRules::loss_streak_limit, as_i64>("lossStreakLimit"),
          defaulted<&RiskRules::loss_streak_pause_minutes, as_i64>("lossStreakPauseMinutes"),
          defaulted<&RiskRules::block_averaging_down, as_bool>("blockAveragingDown"),
      }};
  return spec;
}

// No key is marked required here, unlike in the risk table. The mode goes through
// as_stop_loss_mode, which takes both the bare name and the map form.
const json::StructSpec<DisciplineRules>& discipline_rules_spec() {
  using json::as_bool;
  using json::as_f64;
  using json::as_i64;
  using json::defaulted;
  static const json::StructSpec<DisciplineRules> spec{
      "struct DisciplineRules",
      {
          defaulted<&DisciplineRules::stop_loss_mode, as_stop_loss_mode>("stopLossMode"),
          defaulted<&DisciplineRules::breakeven_at_r, as_f64>("breakevenAtR"),
          defaulted<&DisciplineRules::trail_after_pct, as_f64>("trailAfterPct"),
          defaulted<&DisciplineRules::no_widening_stop_loss, as_bool>("noWideningStopLoss"),
          defaulted<&DisciplineRules::lock_take_profit, as_bool>("lockTakeProfit"),
          defaulted<&DisciplineRules::confirm_manual_close, as_bool>("confirmManualClose"),
          defaulted<&DisciplineRules::max_trades_per_day, as_i64>("maxTradesPerDay"),
      }};
  return spec;
}

// Shared by both rule types through the function pointer. A parse error is passed on as it is,
// while a decoding error is first combined with the source text by with_position_after_value.
template <class T>
Result<T> from_text(std::string_view text, Result<T> (*from_value)(const Value&)) {
  auto v = json::parse(text);
  if (!v) return std::move(v).take_error();
  auto r = from_value(*v);
  if (!r) return err(json::with_position_after_value(r.error(), text));
  return r;
}

// Decodes an object that holds the rule fields and updatedAt side by side. updatedAt is taken out
// first because it is not in the struct's table of keys; the remaining members go to the decoder
// together.
template <class T>
Result<RulesDocument<T>> document_from_text(std::string_view text, const json::StructSpec<T>& spec) {
  auto parsed = json::parse(text);
  if (!parsed) return std::move(parsed).take_error();
  const Value& v = *parsed;
  auto fail = [&](std::string message) { return err(json::with_position_after_value(message, text)); };
  if (!v.is_object()) return fail(json::invalid_type(v, "struct RulesDocument"));

  RulesDocument<T> doc{};
  bool seen_updated_at = false;
  std::vector<const json::Member*> rule_members;
  rule_members.reserve(v.members.size());
  for (const auto& m : v.members) {
    // Kept as pointers into v, so parsed has to stay alive until decode_members_into has run.
    if (m.first != "updatedAt") {
      rule_members.push_back(&m);
      continue;
    }
    // Tested before the null check, so a null updatedAt followed by another one still counts as a
    // duplicate.
    if (seen_updated_at) return fail("duplicate field `updatedAt`");
    seen_updated_at = true;
    if (m.second.is_null()) continue;
    if (!m.second.is_string()) {
      return fail(json::invalid_type(m.second, "a formatted date and time string or a unix timestamp"));
    }
    auto secs = parse_rfc3339_seconds(m.second.text);
    if (!secs) return fail(secs.error());
    // The seconds lose the fraction and are in UTC; the text keeps the input as it came, with its
    // fraction and offset.
    doc.updated_at = *secs;
    doc.updated_at_text = m.second.text;
  }
  if (auto e = json::decode_members_into(rule_members, spec, doc.rules)) return fail(std::move(*e));
  return doc;
}

}  // namespace

std::string_view stop_loss_mode_text(StopLossMode mode) {
  switch (mode) {
    case StopLossMode::Free: return "free";
    case StopLossMode::AfterProgress: return "afterProgress";
    case StopLossMode::Fixed: return "fixed";
  }
  // Reached only by a value that is none of the enumerators, which an enum variable can hold after
  // a cast.
  return "free";
}

// The result is also the kind column of pending_rules_cache, so changing a word would leave stored
// rows that no lookup finds.
std::string_view rule_kind_text(RuleKind kind) {
  return kind == RuleKind::Risk ? "risk" : "discipline";
}

void write_risk_rules(json::Writer& w, const RiskRules& r) {
  w.begin_object()
      .field("dailyLossLimitUsd", r.daily_loss_limit_usd)
      .field("maxLossLimitUsd", r.max_loss_limit_usd)
      .field("maxRiskPerTradePct", r.max_risk_per_trade_pct)
      .field("autoFlattenOnBreach", r.auto_flatten_on_breach)
      .field("newsFilterEnabled", r.news_filter_enabled)
      .field("newsBufferMinutes", r.news_buffer_minutes)
      .field("requireStopLoss", r.require_stop_loss)
      .field("maxOpenRiskPct", r.max_open_risk_pct)
      .field("lossStreakLimit", r.loss_streak_limit)
      .field("lossStreakPauseMinutes", r.loss_streak_pause_minutes)
      .field("blockAveragingDown", r.block_averaging_down)
      .end_object();
}

void write_discipline_rules(json::Writer& w, const DisciplineRules& r) {
  w.begin_object()
      .field("stopLossMode", stop_loss_mode_text(r.stop_loss_mode))
      .field("breakevenAtR", r.breakeven_at_r)
      .field("trailAfterPct", r.trail_after_pct)
      .field("noWideningStopLoss", r.no_widening_stop_loss)
      .field("lockTakeProfit", r.lock_take_profit)
      .field("confirmManualClose", r.confirm_manual_close)
      .field("maxTradesPerDay", r.max_trades_per_day)
      .end_object();
}

std::string risk_rules_to_json(const RiskRules& rules) {
  json::Writer w;
  write_risk_rules(w, rules);
  return w.take();
}

std::string discipline_rules_to_json(const DisciplineRules& rules) {
  json::Writer w;
  write_discipline_rules(w, rules);
  return w.take();
}

Result<RiskRules> risk_rules_from_value(const json::Value& v) { return json::decode_record(v, risk_rules_spec()); }

Result<DisciplineRules> discipline_rules_from_value(const json::Value& v) {
  return json::decode_record(v, discipline_rules_spec());
}

Result<RiskRules> risk_rules_from_json(std::string_view text) { return from_text(text, &risk_rules_from_value); }

Result<DisciplineRules> discipline_rules_from_json(std::string_view text) {
  return from_text(text, &discipline_rules_from_value);
}

Result<RulesDocument<RiskRules>> risk_rules_document_from_json(std::string_view text) {
  return document_from_text(text, risk_rules_spec());
}

Result<RulesDocument<DisciplineRules>> discipline_rules_document_from_json(std::string_view text) {
  return document_from_text(text, discipline_rules_spec());
}

Result<int64_t> parse_rfc3339_seconds(std::string_view text) {
  MT5_TRY_ASSIGN(auto instant, parse_rfc3339_instant(text));
  return instant.seconds;
}

// Walks the text once with index i through fixed-width fields, then a fraction if there is one,
// then the required zone. The result is whole UTC seconds plus nanoseconds:
// "1970-01-01T02:00:00.5+02:00" gives 7200 - 7200 = 0 seconds and 500,000,000 nanos.
Result<Rfc3339Instant> parse_rfc3339_instant(std::string_view s) {
  size_t i = 0;
  uint32_t nanos = 0;
  // Holds the first fault found; later steps must not overwrite it, since it is the message
  // returned.
  std::optional<std::string> fault;
  auto digits = [&](size_t n) -> int {
    int out = 0;
    for (size_t k = 0; k < n; ++k) {
      if (i >= s.size()) {
        if (!fault) fault = "premature end of input";
        return 0;
      }
      char c = s[i];
      if (c < '0' || c > '9') {
        if (!fault) fault = "input contains invalid characters";
        return 0;
      }
      out = out * 10 + (c - '0');
      ++i;
    }
    return out;
  };
  // Consumes one character if it is in `allowed`, so "Tt " lets the date and time be joined by T,
  // t or a space. After a fault it does nothing.
  auto expect = [&](std::string_view allowed) {
    if (fault) return;
    if (i >= s.size()) {
      fault = "premature end of input";
      return;
    }
    if (allowed.find(s[i]) == std::string_view::npos) {
      fault = "input contains invalid characters";
      return;
    }
    ++i;
  };

  const int year = digits(4);
  expect("-");
  // After a fault the remaining fields become 0. These zeros do not reach the calendar code,
  // because the fault is returned first.
  const int month = fault ? 0 : digits(2);
  expect("-");
  const int day = fault ? 0 : digits(2);
  expect("Tt ");
  const int hour = fault ? 0 : digits(2);
  expect(":");
  const int minute = fault ? 0 : digits(2);
  expect(":");
  int second = fault ? 0 : digits(2);
  if (!fault && i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    // Weight of the first fraction digit, in nanoseconds: ".25" adds 2 * 100,000,000 and 5 *
    // 10,000,000. After nine digits the weight is 0, so further digits are consumed but add
    // nothing.
    uint32_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits past nanoseconds are dropped: the instant is rounded down.
      nanos += static_cast<uint32_t>(s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A dot needs at least one digit after it.
    if (i == start) fault = i >= s.size() ? "premature end of input" : "input contains invalid characters";
  }
  int64_t offset = 0;
  if (!fault) {
    if (i >= s.size()) {
      fault = "premature end of input";
    } else if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const int sign = s[i] == '-' ? -1 : 1;
      ++i;
      const int oh = digits(2);
      expect(":");
      const int om = fault ? 0 : digits(2);
      if (!fault && (oh > 23 || om > 59)) fault = "input is out of range";
      offset = sign * (int64_t{oh} * 3600 + int64_t{om} * 60);
    } else {
      fault = "input contains invalid characters";
    }
  }
  if (!fault && i != s.size()) fault = "trailing input";
  if (fault) return err(*fault);

  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                           std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month does not have, such as 30 February. Second 60 is let through in
  // any minute.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return err("input is out of range");
  // A leap second counts as the last second of its minute.
  if (second == 60) second = 59;
  const int64_t days = sys_days{ymd}.time_since_epoch().count();
  // The offset is subtracted because local time is UTC plus offset. The days are 64-bit, so the
  // sum is computed in 64 bits.
  return Rfc3339Instant{days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos};
}

// Reports the first rule that fails, in a text fit for the user, and changes nothing.
Status validate_discipline_rules(const DisciplineRules& r) {
  // isfinite is needed for NaN, which compares false against both bounds and would otherwise pass.
  if (!std::isfinite(r.breakeven_at_r) || r.breakeven_at_r < 0.0 || r.breakeven_at_r > 20.0) {
    return err("Breakeven trigger must be between 0 and 20 R");
  }
  if (!std::isfinite(r.trail_after_pct) || r.trail_after_pct < 0.0 || r.trail_after_pct > 100.0) {
    return err("Trailing start must be between 0 and 100% of the way to take-profit");
  }
  // Only this mode needs a real starting point: 0.5 passes the range check above but fails here,
  // while in the other modes 0 is accepted.
  if (r.stop_loss_mode == StopLossMode::AfterProgress && r.trail_after_pct < 1.0) {
    return err("Trailing start must be at least 1% of the way to take-profit");
  }
  // Taken as unsigned, so a negative count fails here too.
  if (static_cast<uint64_t>(r.max_trades_per_day) > 100) return err("Max trades per day must be between 0 and 100");
  return ok_status();
}

// nullopt means that no set could be had, either because loading failed or because none is stored;
// the log tells the two apart. Text that is present but unreadable gives the default rules
// instead, so the result then has a value.
std::optional<DisciplineRules> parse_discipline_rules(const Result<std::optional<std::string>>& stored) {
  if (!stored) {
    log::warn(log::kDiscipline, "failed to load discipline rules: {}", stored.error());
    return std::nullopt;
  }
  if (!stored->has_value()) return std::nullopt;
  auto rules = discipline_rules_from_json(**stored);
  if (!rules) {
    log::warn(log::kDiscipline, "stored discipline rules unreadable, using defaults: {}", rules.error());
    return DisciplineRules{};
  }
  return *rules;
}

}  // namespace mt5_bridge_core
