/*
 * Fixes the exact JSON text the front end receives for each kind of bridge event. Sample values
 * are built first, then paired with their expected text in one table that runs through
 * serialize_bridge_ui_event. The comparison is of whole strings, so a changed key order, number
 * format or null fails as surely as a changed value. A tally of the variant's alternatives keeps
 * the table complete.
 */
#include <gtest/gtest.h>

#include <limits>

#include "mt5_bridge_core/bridge/bridge_events.hpp"

using namespace mt5_bridge_core;

namespace {

PositionItem sample_position() {
  PositionItem p;
  p.ticket = 101;
  p.symbol = "EURUSD";
  p.side = Side::Sell;
  p.volume = 0.5;
  p.open_price = 1.0855;
  p.sl = 1.09;
  // A whole number in a double field is written with a fraction, so this comes out as 0.0. Integer
  // fields such as the ticket and the open time have none.
  p.tp = 0;
  p.profit = -12.25;
  p.swap = -0.4;
  p.open_time = 1'700'000'000;
  return p;
}

FiredAlert sample_fired_alert() {
  FiredAlert a;
  a.event_id = "e-1";
  a.account_login = 5001;
  a.id = "a-1";
  a.symbol = "XAUUSD";
  a.kind = AlertKind::Rsi;
  a.condition = AlertCondition::CrossDown;
  a.direction = "down";
  a.level = 30;
  a.price = 2345.5;
  a.value = 29.75;
  a.timeframe = Timeframe::H1;
  a.length = 14;
  // The quotes in the message must come out escaped, or the payload would not be valid JSON.
  a.message = "RSI \"low\"";
  a.notify_telegram = true;
  a.repeat = AlertRepeat::Every;
  a.time = 1'700'000'060;
  return a;
}

}  // namespace

TEST(BridgeUiEvents, EveryVariantWritesItsExactPayload) {
  // The values are given by position, so their order matters: daily loss used and limit, maximum
  // loss used and limit, the two lock flags and the reason. The empty optional before the final
  // streak of 2 has no key in the expected payload.
  RiskStatus locked{600.0, 500, 600.0, 0, true, false, "Daily loss limit breached: $600.00 / $500.00", std::nullopt,
                    2};
  // account_state_event joins this heartbeat with the risk status above: the account figures go on
  // the top level and the risk figures under "risk".
  inbound::AccountHeartbeat hb;
  hb.login = 5001;
  hb.server_time = 1'700'010'000;
  hb.balance = 10'100.5;
  hb.equity = 10'000;
  hb.margin = 0;
  hb.free_margin = 9'000.25;

  ui::SymbolInfo info;
  info.symbol = "ES";
  info.digits = 2;
  info.point = 0.01;
  info.tick_size = 0.25;
  info.tick_value = 12.5;
  info.contract_size = 50;
  info.volume_min = 1;
  info.volume_max = 100;
  info.volume_step = 1;
  info.trade_mode = TradeMode::CloseOnly;
  info.session_open = false;

  ui::Rates rates;
  rates.request_id = "r1";
  rates.symbol = "ES";
  rates.timeframe = Timeframe::M5;
  rates.bars = {OhlcvBar{1'700'000'000, 1, 2.5, 0.5, 2, 300}};
  // The same answer for an older page: no bars and a `before` time. Comparing the two shows that
  // "before" is left out when unset, while an empty bar list is still written as [].
  ui::Rates rates_before = rates;
  rates_before.bars.clear();
  rates_before.before = 1'699'999'700;

  ui::History history;
  history.request_id = "h1";
  ui::Symbols symbols;
  symbols.request_id = "s1";
  // The path holds a single backslash in memory, which JSON doubles. The expected text is a raw
  // string, so its two backslashes are exactly what is sent.
  symbols.items = {SymbolListItem{"ES", "E-mini", "Futures\\ES", true, TradeMode::Full, true}};
  symbols.done = true;

  // An accepted order carries its tickets and a null errorMessage. The refusal built by
  // execution_refusal is the reverse: retcode -1, null tickets and the reason as text. Both write
  // all their keys, unlike optional ones such as "before" or "mentorId", which disappear when
  // unset.
  ui::ExecutionAck ack;
  ack.request_id = "o1";
  ack.success = true;
  ack.retcode = 10009;
  ack.order_ticket = 77;
  ack.deal_ticket = 78;

  ui::Alerts alerts;
  alerts.account_login = 5001;
  // Copied before the error is set, so the two cases differ only in the "error" key, which is
  // present just when there is an error.
  ui::Alerts alerts_error = alerts;
  alerts_error.error = "alert limit reached";

  struct Case {
    // Each table entry converts its ui struct to the variant, and the alternative chosen there
    // decides the "type" text.
    BridgeUiEvent event;
    std::string json;
  };
  const Case cases[] = {
      {ui::Tick{"EURUSD", 1.08551, 1.08553, 2, 1'700'000'000'123},
       R"({"type":"TICK","symbol":"EURUSD","bid":1.08551,"ask":1.08553,"spread":2,"ts":1700000000123})"},
      {account_state_event(hb, locked),
       R"({"type":"ACCOUNT_STATE","login":5001,"serverTime":1700010000,"balance":10100.5,"equity":10000.0,)"
       R"("margin":0.0,"freeMargin":9000.25,"risk":{"dailyLossUsed":600.0,"dailyLossLimit":500.0,)"
       R"("maxLossUsed":600.0,"maxLossLimit":0.0,"isLocked":true,"permanentLock":false,)"
       R"("lockReason":"Daily loss limit breached: $600.00 / $500.00","lossStreak":2}})"},
      {ui::Positions{{sample_position()}},
       R"({"type":"POSITIONS","items":[{"ticket":101,"symbol":"EURUSD","side":"SELL","volume":0.5,)"
       R"("openPrice":1.0855,"sl":1.09,"tp":0.0,"profit":-12.25,"swap":-0.4,"openTime":1700000000}]})"},
      {ui::PendingOrders{}, R"({"type":"PENDING_ORDERS","items":[]})"},
      {info,
       R"({"type":"SYMBOL_INFO","symbol":"ES","digits":2,"point":0.01,"tickSize":0.25,"tickValue":12.5,)"
       R"("contractSize":50.0,"volumeMin":1.0,"volumeMax":100.0,"volumeStep":1.0,"tradeMode":"CLOSE_ONLY",)"
       R"("sessionOpen":false})"},
      {rates,
       R"({"type":"RATES","requestId":"r1","symbol":"ES","timeframe":"M5","bars":[{"time":1700000000,)"
       R"("open":1.0,"high":2.5,"low":0.5,"close":2.0,"volume":300}]})"},
      {rates_before,
       R"({"type":"RATES","requestId":"r1","symbol":"ES","timeframe":"M5","bars":[],"before":1699999700})"},
      {history, R"({"type":"HISTORY","requestId":"h1","items":[]})"},
      {symbols,
       R"({"type":"SYMBOLS","requestId":"s1","items":[{"name":"ES","description":"E-mini","path":"Futures\\ES",)"
       R"("visible":true,"tradeMode":"FULL","sessionOpen":true}],"done":true})"},
      {ack,
       R"({"type":"EXECUTION_ACK","requestId":"o1","success":true,"retcode":10009,"orderTicket":77,)"
       R"("dealTicket":78,"errorMessage":null})"},
      {execution_refusal("o2", "Risk Guard requires a stop-loss on every trade"),
       R"({"type":"EXECUTION_ACK","requestId":"o2","success":false,"retcode":-1,"orderTicket":null,)"
       R"("dealTicket":null,"errorMessage":"Risk Guard requires a stop-loss on every trade"})"},
      {ui::BridgeStatus{}, R"({"type":"BRIDGE_STATUS","mt5Connected":false,"eaVersion":null,"accountLogin":null})"},
      {ui::BridgeStatus{true, "1.4.2", 5001},
       R"({"type":"BRIDGE_STATUS","mt5Connected":true,"eaVersion":"1.4.2","accountLogin":5001})"},
      {ui::CalendarUpdated{}, R"({"type":"CALENDAR_UPDATED"})"},
      {ui::CloudLive{"down", std::nullopt}, R"({"type":"CLOUD_LIVE","event":"down"})"},
      {ui::CloudLive{"mentor", "m-9"}, R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-9"})"},
      {alerts, R"({"type":"ALERTS","accountLogin":5001,"items":[]})"},
      {alerts_error, R"({"type":"ALERTS","accountLogin":5001,"items":[],"error":"alert limit reached"})"},
      {ui::AlertFired{sample_fired_alert()},
       R"({"type":"ALERT_FIRED","eventId":"e-1","accountLogin":5001,"id":"a-1","symbol":"XAUUSD","kind":"RSI",)"
       R"("condition":"CROSS_DOWN","direction":"down","level":30.0,"price":2345.5,"value":29.75,"timeframe":"H1",)"
       R"("length":14,"message":"RSI \"low\"","notifyTelegram":true,"repeat":"EVERY","time":1700000060})"},
  };
  // One flag for each alternative of the variant. An alternative added without a case in the table
  // leaves its flag false, and the last loop names its index.
  std::vector<bool> seen(std::variant_size_v<BridgeUiEvent>, false);
  for (const auto& c : cases) {
    EXPECT_EQ(serialize_bridge_ui_event(c.event), c.json);
    seen[c.event.index()] = true;
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " untested";
}

TEST(BridgeUiEvents, NonFiniteNumbersAreNull) {
  // A price that is not finite must not reach the output as nan or inf, which no JSON parser has
  // to accept. Its key stays and the value becomes null, while the zeros beside it remain numbers.
  ui::Tick t{"X", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 0, 0};
  EXPECT_EQ(serialize_bridge_ui_event(t), R"({"type":"TICK","symbol":"X","bid":null,"ask":null,"spread":0,"ts":0})");
}
