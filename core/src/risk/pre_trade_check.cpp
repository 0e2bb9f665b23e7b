/*
 * Decides whether a trading command may go out, given the state held in RiskGuard. pre_trade_gate
 * picks a gate by command type, and the first refusal ends the run with its message; a command
 * that passes, or that has no gate of its own, then goes to the discipline check. The gates read
 * the guard without changing it, so their answers are as fresh as its prices, positions, deals and
 * runtime state. The loss_streak and index_currency helpers hold no state of their own: the streak
 * is rebuilt from the stored deals on every call.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <vector>

#include "mt5_bridge_core/risk/pre_trade.hpp"
#include "mt5_bridge_core/risk/risk_math.hpp"
#include "mt5_bridge_core/risk/risk_text.hpp"
#include "mt5_bridge_core/base/saturating.hpp"

namespace mt5_bridge_core {

namespace {

// Stands for the risk distance of a position without a stop-loss, so that a first stop never
// counts as widening.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Maps the start of an index or commodity symbol to the currency whose news moves it, for symbols
// such as US30 that don't contain the currency code.
struct IndexCurrency {
  std::string_view prefix;
  std::string_view currency;
};

// Tested in this order; the first matching prefix decides.
constexpr IndexCurrency kIndexCurrencies[] = {
    {"US30", "USD"},  {"NAS100", "USD"}, {"USTEC", "USD"}, {"SPX500", "USD"}, {"US500", "USD"},
    {"US2000", "USD"}, {"USOIL", "USD"}, {"WTI", "USD"},   {"UKOIL", "USD"},  {"BRENT", "USD"},
    {"GER40", "EUR"}, {"DE40", "EUR"},   {"DAX", "EUR"},   {"EU50", "EUR"},   {"FRA40", "EUR"},
    {"UK100", "GBP"}, {"JP225", "JPY"},  {"AUS200", "AUD"},
};

// Changes ASCII letters only, so the result doesn't depend on the locale and other bytes pass
// through as they are.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view side_word(Side side) { return side == Side::Buy ? "buy" : "sell"; }

// The broker's trade mode and session for a new order on the symbol.
std::optional<std::string_view> trading_refusal(const SymbolSpec& spec, Side side) {
  constexpr std::string_view kClosed = "Market closed";
  switch (spec.trade_mode) {
    case TradeMode::Full:
      break;
    case TradeMode::LongOnly:
      if (side == Side::Sell) return "The broker allows only buy orders on this symbol";
      break;
    case TradeMode::ShortOnly:
      if (side == Side::Buy) return "The broker allows only sell orders on this symbol";
      break;
    case TradeMode::CloseOnly:
      return "Close-only: the broker allows closing positions but no new orders";
    case TradeMode::Disabled:
      return "Trading is disabled for this symbol by the broker";
  }
  // Reached only when the trade mode permits this side, so a refusal by mode is reported ahead of
  // a closed session.
  if (!spec.session_open) return kClosed;
  return std::nullopt;
}

// Negating the smallest int64_t overflows, which is undefined behaviour, so that one value maps to
// the largest instead.
int64_t abs_saturating(int64_t v) {
  if (v == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return v < 0 ? -v : v;
}

// Only when the pause limit is set; refuses while the history is unknown.
Status check_loss_streak_pause(const RiskGuard& guard, int64_t now) {
  const RiskRules& rules = guard.rules;
  if (rules.loss_streak_limit < 1) return ok_status();
  if (!guard.history_loaded) return err(std::string(kLoadingTradesText));
  // Deal times are compared in broker time, so the local time is shifted first; while the offset
  // is unknown, now is used unshifted.
  const int64_t broker_now = guard.broker_offset_secs ? saturating_add(now, *guard.broker_offset_secs) : now;
  const LossStreak s = loss_streak(guard, broker_now);
  if (s.count < rules.loss_streak_limit || !s.last_loss_at) return ok_status();
  // The pause runs from the latest counted loss, not from the moment the limit was reached. A
  // negative pause length counts as zero.
  const int64_t end =
      saturating_add(*s.last_loss_at, minutes_to_seconds(std::max<int64_t>(rules.loss_streak_pause_minutes, 0)));
  // The end itself is already free to trade, matching the strict comparison on_account_update uses
  // for paused_until.
  if (end <= broker_now) return ok_status();
  // Rounds up so that a pause still running never shows as 0 min: 1199 seconds left gives (1199 +
  // 59) / 60 = 20, and 1 second gives 1.
  const int64_t minutes = saturating_add(saturating_sub(end, broker_now), 59) / 60;
  return err(fmt::format(
      "{} losing trades in a row: new trades are paused until {} broker time ({} min). Step away and reset", s.count,
      clock_hh_mm(end), minutes));
}

Status check_averaging_down(const RiskGuard& guard, const commands::OrderSend& cmd) {
  if (!guard.rules.block_averaging_down) return ok_status();
  for (const auto& [ticket, p] : guard.positions) {
    // Swap counts towards the result: a profit of 3 with a swap of -5 is a losing position and
    // blocks the order. Break-even does not, and neither do positions on the other side or on
    // other symbols.
    if (p.symbol == cmd.symbol && p.side == cmd.side && p.profit + p.swap < 0.0) {
      return err(fmt::format("Adding to a losing {} on {} (#{}) is blocked: no averaging down", side_word(cmd.side),
                             cmd.symbol, p.ticket));
    }
  }
  return ok_status();
}

Status check_news_window(const RiskGuard& guard, const commands::OrderSend& cmd, int64_t now) {
  const RiskRules& rules = guard.rules;
  if (!rules.news_filter_enabled) return ok_status();
  // A negative buffer is taken as zero, which still blocks at the exact second of the event.
  const int64_t buffer = minutes_to_seconds(std::max<int64_t>(rules.news_buffer_minutes, 0));
  const std::string symbol = ascii_upper(cmd.symbol);
  const auto index_ccy = index_currency(symbol);
  for (const auto& ev : guard.news_events) {
    const std::string ccy = ascii_upper(ev.currency);
    // An event without a currency concerns every symbol. Otherwise the code must occur somewhere
    // in the symbol, as USD does in EURUSD, or equal the index currency, as USD does for US30.
    const bool concerns =
        ccy.empty() || symbol.find(ccy) != std::string::npos || (index_ccy && *index_ccy == ccy);
    if (!concerns) continue;
    // The window is symmetric around the event and includes both ends.
    if (abs_saturating(saturating_sub(now, ev.event_time)) <= buffer) {
      return err(fmt::format("Blocked by high-impact news window: {} ({})", ev.title, ev.currency));
    }
  }
  return ok_status();
}

// Gives the price the risk is measured from: the requested price, or for a market order the side
// of the quote it would fill at. Without a quote it returns 0, which callers must treat as "no
// price" and not as an entry.
double entry_price(const RiskGuard& guard, const commands::OrderSend& cmd) {
  if (cmd.action != OrderAction::Market) return cmd.price;
  auto it = guard.prices.find(cmd.symbol);
  if (it == guard.prices.end()) return 0.0;
  return cmd.side == Side::Buy ? it->second.ask : it->second.bid;
}

// Price distance that would be lost at the stop. A buy at 1.1000 with a stop at 1.0900 gives
// 0.0100; a stop at 1.1050 locks in profit and gives 0, never a negative distance that would
// offset other trades' risk.
double risk_distance(Side side, double entry, double sl) {
  return side == Side::Buy ? std::max(entry - sl, 0.0) : std::max(sl - entry, 0.0);
}

constexpr std::string_view kCapNeedsStopLoss = "The total open risk cap needs a stop-loss on every trade";

// Runs the checks that need no price first, then the ones on risk. The order matters for the
// message the user sees when several rules refuse at once.
Status gate_order_send(const RiskGuard& guard, const commands::OrderSend& cmd, int64_t now) {
  MT5_TRY(ensure_ready_and_unlocked(guard));
  // A symbol without a specification passes this step; if a risk limit needs its tick data later,
  // money_at_risk refuses there.
  if (auto it = guard.symbol_specs.find(cmd.symbol); it != guard.symbol_specs.end()) {
    if (auto refusal = trading_refusal(it->second, cmd.side)) return err(fmt::format("{}: {}", cmd.symbol, *refusal));
  }
  MT5_TRY(check_loss_streak_pause(guard, now));
  MT5_TRY(check_averaging_down(guard, cmd));
  MT5_TRY(check_news_window(guard, cmd, now));
  const double entry = entry_price(guard, cmd);
  MT5_TRY(check_trade_risk(guard, cmd.symbol, entry, cmd.sl, cmd.volume));
  if (guard.rules.max_open_risk_pct > 0.0) {
    if (cmd.sl <= 0.0) return err(std::string(kCapNeedsStopLoss));
    // check_trade_risk returns before its own price check when the per-trade limit is off, so the
    // entry has to be tested again here.
    if (entry <= 0.0) return err(fmt::format("No live price for {} yet; cannot validate risk", cmd.symbol));
    MT5_TRY_ASSIGN(const double risk,
                   money_at_risk(guard, cmd.symbol, risk_distance(cmd.side, entry, cmd.sl), cmd.volume));
    // A new order has no ticket yet, so nothing is left out and its risk comes on top of all open
    // items.
    MT5_TRY(total_open_risk_check(guard, std::nullopt, risk));
  }
  return ok_status();
}

// No readiness or lock check: a stop-loss may be tightened while locked.
Status gate_modify_position(const RiskGuard& guard, const commands::ModifyPosition& cmd) {
  auto it = guard.positions.find(cmd.ticket);
  if (it == guard.positions.end()) return err(fmt::format("Unknown position #{}", cmd.ticket));
  const PositionItem& p = it->second;
  const RiskRules& rules = guard.rules;

  if (cmd.sl <= 0.0) {
    // Sending no stop for a position that has none changes nothing about its risk, so it passes,
    // for instance when only the take-profit is altered.
    if (p.sl > 0.0) {
      if (rules.require_stop_loss) return err("Risk Guard blocks removing the stop-loss");
      if (rules.max_open_risk_pct > 0.0) return err(std::string(kCapNeedsStopLoss));
    }
    return ok_status();
  }

  const double new_distance = risk_distance(p.side, p.open_price, cmd.sl);
  const double old_distance = p.sl > 0.0 ? risk_distance(p.side, p.open_price, p.sl) : kInf;
  // Tightening or keeping the stop passes without tick data or equity, so missing data can't keep
  // a trader from reducing risk. The tiny allowance absorbs floating-point noise; an old distance
  // of infinity lets any first stop through.
  if (new_distance <= old_distance + 1e-12) return ok_status();
  if (!(rules.max_risk_per_trade_pct > 0.0) && !(rules.max_open_risk_pct > 0.0)) return ok_status();

  MT5_TRY_ASSIGN(const double risk, money_at_risk(guard, p.symbol, new_distance, p.volume));
  if (rules.max_risk_per_trade_pct > 0.0) {
    const double pct = percent_of_equity(risk, guard.last_equity);
    if (exceeds_percent_limit(pct, rules.max_risk_per_trade_pct)) {
      return err(fmt::format("Widening SL to {} puts {}% at risk (max {}%)", plain_decimal(cmd.sl), fixed2(pct),
                             fixed2(rules.max_risk_per_trade_pct)));
    }
  }
  // The position's own ticket is left out because its current risk is replaced by the new one;
  // counting both would charge the position twice.
  return total_open_risk_check(guard, p.ticket, risk);
}

// Unlike a position change, this needs an unlocked account and measures the full risk even when
// the stop moves closer, since the entry price can move as well.
Status gate_modify_order(const RiskGuard& guard, const commands::ModifyOrder& cmd) {
  MT5_TRY(ensure_ready_and_unlocked(guard));
  auto it = guard.pending_orders.find(cmd.ticket);
  if (it == guard.pending_orders.end()) return err(fmt::format("Unknown pending order #{}", cmd.ticket));
  const PendingOrderItem& o = it->second;
  MT5_TRY(check_trade_risk(guard, o.symbol, cmd.price, cmd.sl, o.volume));
  if (guard.rules.max_open_risk_pct > 0.0) {
    if (cmd.sl <= 0.0) return err(std::string(kCapNeedsStopLoss));
    MT5_TRY_ASSIGN(const double risk,
                   money_at_risk(guard, o.symbol, risk_distance(o.side, cmd.price, cmd.sl), o.volume));
    MT5_TRY(total_open_risk_check(guard, o.ticket, risk));
  }
  return ok_status();
}

}  // namespace

// Expects upper case, as the table is matched byte for byte. US30.cash gives USD, while a symbol
// that has the prefix further in gives nothing. The returned view points into the constant table
// and stays valid.
std::optional<std::string_view> index_currency(std::string_view upper_symbol) {
  for (const auto& row : kIndexCurrencies) {
    if (upper_symbol.substr(0, row.prefix.size()) == row.prefix) return row.currency;
  }
  return std::nullopt;
}

// Fails until an account update has put a runtime state into the guard, and again after an update
// that could not read the stored one.
Status ensure_ready_and_unlocked(const RiskGuard& guard) {
  if (!guard.runtime_state) return err(std::string(kWaitingForAccountText));
  if (guard.runtime_state->is_locked) {
    return err(guard.runtime_state->lock_reason.value_or("Trading locked by Risk Guard"));
  }
  return ok_status();
}

// Counts the losses of the current broker day from the newest trade backwards, up to the first
// win. last_loss_at is the close time of the newest trade that counted.
LossStreak loss_streak(const RiskGuard& guard, int64_t broker_now) {
  // Start of the broker day in seconds: 90000 lies in day 1, so the day starts at 86400.
  const int64_t day_start = saturating_mul(floor_div(broker_now, 86400), 86400);
  struct Trade {
    double net = 0.0;
    double costs = 0.0;
    int64_t closed = std::numeric_limits<int64_t>::min();
  };
  std::map<int64_t, Trade> by_trade;
  for (const auto& [ticket, d] : guard.deals) {
    // Deals of one position form one trade, so partial closes of +10 and -4 are a single win of 6.
    // A deal without a position gets its negated ticket as key, which keeps it apart from positive
    // position ids.
    const int64_t key = d.position_id != 0 ? d.position_id : saturating_sub(0, d.deal_ticket);
    Trade& t = by_trade[key];
    t.net += d.net_profit;
    t.costs += d.commission + d.swap;
    t.closed = std::max(t.closed, d.close_time);
  }
  std::vector<Trade> trades;
  trades.reserve(by_trade.size());
  for (const auto& [key, t] : by_trade) trades.push_back(t);
  std::stable_sort(trades.begin(), trades.end(), [](const Trade& a, const Trade& b) { return a.closed > b.closed; });

  LossStreak out;
  for (const Trade& t : trades) {
    // Trades are sorted newest first, so once one closed before today the rest did too and the
    // walk can stop.
    if (t.net >= 0.01 || t.closed < day_start) break;
    // A result that lost less than its own costs (or under a cent) is no
    // loss of the trader's call; it neither counts nor breaks the streak.
    if (t.net - t.costs > -std::max(std::fabs(t.costs), 0.01)) continue;
    ++out.count;
    if (!out.last_loss_at) out.last_loss_at = t.closed;
  }
  return out;
}

DisciplineContext discipline_context(const RiskGuard& guard) {
  std::optional<int64_t> trades_today;
  // The count stays empty until both the deals and the broker day are known, so that unknown isn't
  // mistaken for zero trades.
  if (guard.history_loaded && guard.runtime_state) {
    trades_today = count_trades_opened_since(guard, saturating_mul(guard.runtime_state->broker_day_key, 86400));
  }
  return DisciplineContext{trades_today, guard.positions, guard.pending_orders, guard.prices};
}

Status pre_trade_gate(const RiskGuard& guard, const FrontendToBridgeCommand& command, int64_t now) {
  if (const auto* c = std::get_if<commands::OrderSend>(&command)) {
    MT5_TRY(gate_order_send(guard, *c, now));
  } else if (const auto* c = std::get_if<commands::ModifyPosition>(&command)) {
    MT5_TRY(gate_modify_position(guard, *c));
  } else if (const auto* c = std::get_if<commands::ModifyOrder>(&command)) {
    MT5_TRY(gate_modify_order(guard, *c));
  }
  return check_discipline_action(guard.discipline, command, discipline_context(guard));
}

}  // namespace mt5_bridge_core
