/*
 * Pins down the text of the RISK_LIMITS line and the rule for when new limits count as a change.
 * Both tests start from example() and vary one field at a time, so a failure points at that field.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mt5_bridge_core/bridge/mt5_server.hpp"

namespace {

using namespace mt5_bridge_core;

RiskLimits example() {
  RiskLimits l;
  l.account_login = 777;
  l.auto_flatten = true;
  l.broker_day_key = 19700;
  l.daily_loss_limit = 500;
  l.day_start_equity = 10000;
  l.locked = false;
  l.max_loss_limit = 1000;
  l.peak_equity = 10250.5;
  l.permanent_lock = false;
  return l;
}

// A limit of 500 is written as 500.0 because the field is a floating-point number, while the day
// key stays 19700. NaN becomes null, as JSON has no NaN. The serialized members number 9 because
// type is not among them.
TEST(RiskLimitsLine, KeysInByteOrderWholeFloatsWithOneDecimal) {
  EXPECT_EQ(risk_limits_line(example()),
            R"({"accountLogin":777,"autoFlatten":true,"brokerDayKey":19700,"dailyLossLimit":500.0,"dayStartEquity":10000.0,"locked":false,"maxLossLimit":1000.0,"peakEquity":10250.5,"permanentLock":false,"type":"RISK_LIMITS"})"
            "\n");
  auto odd = example();
  odd.peak_equity = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(risk_limits_line(odd).find(R"("peakEquity":null,)"), std::string::npos);
  EXPECT_EQ(serialize_risk_limits(example()).members.size(), 9u);
}

// A peak going from 10250.5 to 10350.5 is no change, but one falling to 10250.49 is. The day start
// is compared exactly, without a tolerance.
TEST(RiskLimitsLine, OnlyARisingPeakIsNoChange) {
  struct Case {
    const char* name;
    void (*change)(RiskLimits&);
    bool changed;
  };
  const Case cases[] = {
      {"same", [](RiskLimits&) {}, false},
      {"higher peak", [](RiskLimits& l) { l.peak_equity += 100; }, false},
      {"lower peak", [](RiskLimits& l) { l.peak_equity -= 0.01; }, true},
      {"account", [](RiskLimits& l) { l.account_login = 778; }, true},
      {"broker day", [](RiskLimits& l) { ++l.broker_day_key; }, true},
      {"auto flatten", [](RiskLimits& l) { l.auto_flatten = false; }, true},
      {"locked", [](RiskLimits& l) { l.locked = true; }, true},
      {"permanent lock", [](RiskLimits& l) { l.permanent_lock = true; }, true},
      {"day start by a hair", [](RiskLimits& l) { l.day_start_equity = std::nextafter(l.day_start_equity, 0.0); }, true},
      {"daily limit", [](RiskLimits& l) { l.daily_loss_limit = 0; }, true},
      {"max limit", [](RiskLimits& l) { l.max_loss_limit = 999.5; }, true},
  };
  for (const auto& c : cases) {
    RiskLimits next = example();
    c.change(next);
    // The new limits come first; with the arguments swapped, the two peak cases would give the
    // opposite answers.
    EXPECT_EQ(risk_limits_changed(next, example()), c.changed) << c.name;
  }
}

}  // namespace
