/*
 * Pins the text form of the two rule sets, RiskRules and DisciplineRules, in both directions: what
 * is written, which inputs are accepted, and the exact error for those that are not. Reading and
 * validating are separate steps, so a value far out of range can be read back and is refused only
 * by validate_discipline_rules. Later tests cover the stored discipline text, the documents that
 * carry an updatedAt beside the rules, the time format used there, and the clamping integer
 * helpers. Most cases are tables of input and expected result, with errors compared as whole
 * strings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"
#include "mt5_bridge_core/base/saturating.hpp"

using namespace mt5_bridge_core;

namespace {

// Written out by hand instead of being built from the struct, so a changed default, key name or
// key order fails the test. Floats keep a ".0" even when they are whole.
constexpr const char* kDefaultRiskJson =
    R"({"dailyLossLimitUsd":0.0,"maxLossLimitUsd":0.0,"maxRiskPerTradePct":2.0,"autoFlattenOnBreach":true,)"
    R"("newsFilterEnabled":false,"newsBufferMinutes":10,"requireStopLoss":true,"maxOpenRiskPct":0.0,)"
    R"("lossStreakLimit":0,"lossStreakPauseMinutes":60,"blockAveragingDown":false})";
constexpr const char* kDefaultDisciplineJson =
    R"({"stopLossMode":"free","breakevenAtR":1.0,"trailAfterPct":50.0,"noWideningStopLoss":false,)"
    R"("lockTakeProfit":false,"confirmManualClose":false,"maxTradesPerDay":0})";

// Holds the six keys that have no default and leaves the object open on purpose: each test adds
// "}" or further keys followed by "}".
constexpr const char* kSixRequired =
    R"({"dailyLossLimitUsd":500,"maxLossLimitUsd":1000.5,"maxRiskPerTradePct":1.5,)"
    R"("autoFlattenOnBreach":false,"newsFilterEnabled":true,"newsBufferMinutes":15)";

// "<ok>" cannot be mistaken for an error text, so an input that is wrongly accepted shows up as a
// plain mismatch.
std::string risk_error(std::string_view text) {
  auto r = risk_rules_from_json(text);
  return r ? "<ok>" : r.error();
}
std::string discipline_error(std::string_view text) {
  auto r = discipline_rules_from_json(text);
  return r ? "<ok>" : r.error();
}

}  // namespace

TEST(RuleSets, DefaultsWriteExactly) {
  EXPECT_EQ(risk_rules_to_json(RiskRules{}), kDefaultRiskJson);
  EXPECT_EQ(discipline_rules_to_json(DisciplineRules{}), kDefaultDisciplineJson);
}

TEST(RuleSets, RoundTripKeepsEveryValue) {
  // Each field differs from its default, so one that is dropped on the way cannot slip through by
  // being filled in again. The negative amounts and the negative buffer show that reading checks
  // types and not ranges.
  RiskRules r{-5.25, 1e17, 0.1, false, true, -3, false, 7.75, 4, 1'000'000'000'000, true};
  auto back = risk_rules_from_json(risk_rules_to_json(r));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  auto def = risk_rules_from_json(kDefaultRiskJson);
  ASSERT_TRUE(def) << def.error();
  EXPECT_EQ(*def, RiskRules{});

  DisciplineRules d{StopLossMode::AfterProgress, 2.5, 33.3, true, false, true, 7};
  auto dback = discipline_rules_from_json(discipline_rules_to_json(d));
  ASSERT_TRUE(dback) << dback.error();
  EXPECT_EQ(*dback, d);
}

TEST(RuleSets, NonFiniteFloatsAreWrittenAsNull) {
  // JSON has no spelling for infinity, so the writer puts null in its place and the text stays
  // valid.
  RiskRules r;
  r.max_open_risk_pct = std::numeric_limits<double>::infinity();
  EXPECT_NE(risk_rules_to_json(r).find(R"("maxOpenRiskPct":null,)"), std::string::npos);
}

TEST(RuleSets, RequiredKeysOnlyTakeTheDefaultsOfTheRest) {
  auto r = risk_rules_from_json(std::string(kSixRequired) + "}");
  ASSERT_TRUE(r) << r.error();
  // Only the conversion from integer to float is accepted; the error table below shows 5.5 being
  // refused for an integer field.
  EXPECT_EQ(r->daily_loss_limit_usd, 500.0);  // an integer reads as a float
  EXPECT_EQ(r->max_loss_limit_usd, 1000.5);
  EXPECT_EQ(r->max_risk_per_trade_pct, 1.5);
  EXPECT_FALSE(r->auto_flatten_on_breach);
  EXPECT_TRUE(r->news_filter_enabled);
  EXPECT_EQ(r->news_buffer_minutes, 15);
  EXPECT_TRUE(r->require_stop_loss);
  EXPECT_EQ(r->max_open_risk_pct, 0.0);
  EXPECT_EQ(r->loss_streak_limit, 0);
  EXPECT_EQ(r->loss_streak_pause_minutes, 60);
  EXPECT_FALSE(r->block_averaging_down);

  // Unknown keys are skipped with their values, whatever their type.
  auto with_extra = risk_rules_from_json(std::string(kSixRequired) + R"(,"accountLogin":{"x":[1,null]}})");
  ASSERT_TRUE(with_extra) << with_extra.error();
  EXPECT_EQ(*with_extra, *r);

  // Unlike the risk rules, the discipline rules have no required key, so an empty object is a
  // complete set of defaults.
  auto empty = discipline_rules_from_json("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, DisciplineRules{});
}

TEST(RuleSets, ArrayFormStandsInDeclarationOrder) {
  // In the array form a value's place stands for its key, so reordering the fields of a struct
  // changes what such a text means. The six required values must be there and the rest may be
  // missing from the end.
  auto six = risk_rules_from_json("[500,1000.5,1.5,false,true,15]");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(*six, *risk_rules_from_json(std::string(kSixRequired) + "}"));

  auto all = risk_rules_from_json("[1,2,3,true,true,4,false,5,6,7,true]");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, (RiskRules{1, 2, 3, true, true, 4, false, 5, 6, 7, true}));

  // Two values fill stop_loss_mode and breakeven_at_r; trail_after_pct and what follows keep their
  // defaults.
  auto d = discipline_rules_from_json(R"(["fixed",3])");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->stop_loss_mode, StopLossMode::Fixed);
  EXPECT_EQ(d->breakeven_at_r, 3.0);
  EXPECT_EQ(d->trail_after_pct, 50.0);
  auto none = discipline_rules_from_json("[]");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, DisciplineRules{});
}

TEST(RuleSets, StopLossModeForms) {
  struct Case {
    const char* mode_json;
    std::optional<StopLossMode> mode;
  } cases[] = {
      {R"("free")", StopLossMode::Free},
      {R"("afterProgress")", StopLossMode::AfterProgress},
      {R"("fixed")", StopLossMode::Fixed},
      {R"({"fixed":null})", StopLossMode::Fixed},
      {R"("Fixed")", std::nullopt},
      {R"({"fixed":1})", std::nullopt},
      {R"({"fixed":null,"free":null})", std::nullopt},
      {"2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = discipline_rules_from_json(std::string(R"({"stopLossMode":)") + c.mode_json + "}");
    EXPECT_EQ(r.has_value(), c.mode.has_value()) << c.mode_json;
    if (r && c.mode) {
      EXPECT_EQ(r->stop_loss_mode, *c.mode) << c.mode_json;
    }
  }
}

// The expected column equals the length of the text in each row of this table: the position given
// is the last character read, not the start of the faulty value. "{}" therefore reports column 2,
// and the repeated daily limit reports 45, the closing brace. Too few and too many array elements
// have different wordings, 5 giving "expected struct RiskRules with 11 elements" and 12 giving
// "expected 11 elements in sequence".
TEST(RuleSets, ReadingErrorsNameTheFirstFault) {
  struct Case {
    bool risk;
    const char* text;
    const char* error;
  } cases[] = {
      {true, "{}", "missing field `dailyLossLimitUsd` at line 1 column 2"},
      {true, R"({"dailyLossLimitUsd":1,"maxLossLimitUsd":2,"maxRiskPerTradePct":3,"autoFlattenOnBreach":true,)"
             R"("newsFilterEnabled":true})",
       "missing field `newsBufferMinutes` at line 1 column 118"},
      {true, R"({"dailyLossLimitUsd":1,"dailyLossLimitUsd":2})", "duplicate field `dailyLossLimitUsd` at line 1 column 45"},
      {true, "[1,2,3,true,true]", "invalid length 5, expected struct RiskRules with 11 elements at line 1 column 17"},
      {true, "[1,2,3,true,true,4,false,5,6,7,true,1]", "invalid length 12, expected 11 elements in sequence at line 1 column 38"},
      {true, R"("rules")", "invalid type: string \"rules\", expected struct RiskRules at line 1 column 7"},
      {true, "null", "invalid type: null, expected struct RiskRules at line 1 column 4"},
      {false, "7", "invalid type: integer `7`, expected struct DisciplineRules at line 1 column 1"},
      {false, R"({"maxTradesPerDay":5.5})", "invalid type: floating point `5.5`, expected i64 at line 1 column 23"},
      {false, R"({"maxTradesPerDay":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {false, R"({"breakevenAtR":null})", "invalid type: null, expected f64 at line 1 column 21"},
      {false, R"({"lockTakeProfit":1})", "invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {false, R"({"stopLossMode":"Fixed"})",
       "unknown variant `Fixed`, expected one of `free`, `afterProgress`, `fixed` at line 1 column 24"},
      {false, R"({"stopLossMode":"free","stopLossMode":"fixed"})", "duplicate field `stopLossMode` at line 1 column 46"},
      {false, R"({"stopLossMode":"free")", "EOF while parsing an object at line 1 column 22"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.risk ? risk_error(c.text) : discipline_error(c.text), c.error) << c.text;
  }
  // newsBufferMinutes null: a required integer refuses null rather than defaulting.
  std::string null_buffer = R"({"dailyLossLimitUsd":1,"maxLossLimitUsd":2,"maxRiskPerTradePct":3,)"
                            R"("autoFlattenOnBreach":true,"newsFilterEnabled":true,"newsBufferMinutes":null})";
  // Only the start of the message is compared, so the column number itself is left open here.
  EXPECT_EQ(risk_error(null_buffer).rfind("invalid type: null, expected i64 at line 1 column", 0), 0u);
}

TEST(RuleSets, ReadingAParsedValueCarriesNoPosition) {
  auto v = json::parse(R"({"stopLossMode":"Free"})");
  ASSERT_TRUE(v);
  // The value was parsed beforehand and no longer knows its place in a text, so the message ends
  // without "at line ... column ...".
  auto r = discipline_rules_from_value(*v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown variant `Free`, expected one of `free`, `afterProgress`, `fixed`");
}

// Both ends of each range are allowed: 0 to 20 for breakeven, 0 to 100 for the trailing start and
// for trades per day. Each case starts from the valid defaults and changes only what it tests.
TEST(RuleSets, DisciplineValidationBoundsAndOrder) {
  auto with = [](auto change) {
    DisciplineRules d;
    change(d);
    auto s = validate_discipline_rules(d);
    return s ? std::string("<ok>") : s.error();
  };
  const std::string breakeven = "Breakeven trigger must be between 0 and 20 R";
  const std::string trail = "Trailing start must be between 0 and 100% of the way to take-profit";
  const std::string trail_min = "Trailing start must be at least 1% of the way to take-profit";
  const std::string trades = "Max trades per day must be between 0 and 100";
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();

  EXPECT_EQ(with([](DisciplineRules&) {}), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.breakeven_at_r = 20; }), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.breakeven_at_r = 0; }), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.breakeven_at_r = 20.5; }), breakeven);
  EXPECT_EQ(with([](DisciplineRules& d) { d.breakeven_at_r = -0.1; }), breakeven);
  // NaN fails every ordered comparison, so a check written as "below 0 or above 20" would let it
  // through. It has to be refused like any value outside the range.
  EXPECT_EQ(with([&](DisciplineRules& d) { d.breakeven_at_r = nan; }), breakeven);
  EXPECT_EQ(with([](DisciplineRules& d) { d.trail_after_pct = 100; }), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.trail_after_pct = 100.01; }), trail);
  EXPECT_EQ(with([&](DisciplineRules& d) { d.trail_after_pct = inf; }), trail);
  // The minimum of 1% belongs to AfterProgress alone. 0.5 passes under the default Free mode and
  // under Fixed, and fails once AfterProgress is set.
  EXPECT_EQ(with([](DisciplineRules& d) { d.trail_after_pct = 0.5; }), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) {
              d.trail_after_pct = 0.5;
              d.stop_loss_mode = StopLossMode::Fixed;
            }),
            "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) {
              d.trail_after_pct = 0.5;
              d.stop_loss_mode = StopLossMode::AfterProgress;
            }),
            trail_min);
  EXPECT_EQ(with([](DisciplineRules& d) {
              d.trail_after_pct = 1;
              d.stop_loss_mode = StopLossMode::AfterProgress;
            }),
            "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.max_trades_per_day = 100; }), "<ok>");
  EXPECT_EQ(with([](DisciplineRules& d) { d.max_trades_per_day = 101; }), trades);
  EXPECT_EQ(with([](DisciplineRules& d) { d.max_trades_per_day = -1; }), trades);
  // The first failing check wins.
  EXPECT_EQ(with([](DisciplineRules& d) {
              d.breakeven_at_r = 21;
              d.trail_after_pct = 101;
              d.max_trades_per_day = -1;
            }),
            breakeven);
  EXPECT_EQ(with([](DisciplineRules& d) {
              d.trail_after_pct = 101;
              d.max_trades_per_day = -1;
            }),
            trail);
}

// Two kinds of outcome must stay apart. nullopt means that no stored rules were obtained, either
// because the read failed (with a warning) or because there is no row (silently). A row that
// exists yields a rule set, with defaults in place of what is missing or unreadable.
TEST(RuleSets, StoredDisciplineTextOutcomes) {
  log::LogCapture logs;
  Result<std::optional<std::string>> failed = err("sqlite error: disk I/O error");
  EXPECT_EQ(parse_discipline_rules(failed), std::nullopt);
  EXPECT_TRUE(logs.contains(log::kDiscipline, log::Level::Warn,
                            "failed to load discipline rules: sqlite error: disk I/O error"));

  logs.clear();
  EXPECT_EQ(parse_discipline_rules(std::optional<std::string>{}), std::nullopt);

  auto partial = parse_discipline_rules(std::optional<std::string>(R"({"maxTradesPerDay":3})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->max_trades_per_day, 3);
  EXPECT_EQ(partial->trail_after_pct, 50.0);
  // Neither a missing row nor a partial one is worth a warning; the log was cleared after the
  // failed read above.
  EXPECT_TRUE(logs.lines().empty());

  auto broken = parse_discipline_rules(std::optional<std::string>("not json"));
  // Unreadable text gives the defaults, not nullopt, and leaves exactly one warning behind.
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, DisciplineRules{});
  ASSERT_EQ(logs.lines_for(log::kDiscipline).size(), 1u);
  EXPECT_EQ(logs.lines_for(log::kDiscipline)[0].message.rfind("stored discipline rules unreadable, using defaults: ", 0),
            0u);
}

TEST(RulesDocuments, ReadTheRuleSetBesideUpdatedAt) {
  auto doc = risk_rules_document_from_json(std::string(kSixRequired) + R"(,"updatedAt":"2024-03-10T02:30:15.250+01:00"})");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->rules.news_buffer_minutes, 15);
  // The +01:00 offset is subtracted and the quarter second dropped, while updated_at_text keeps
  // the string exactly as it came.
  EXPECT_EQ(doc->updated_at, 1710034215);  // 01:30:15Z
  EXPECT_EQ(doc->updated_at_text, "2024-03-10T02:30:15.250+01:00");

  auto absent = risk_rules_document_from_json(std::string(kSixRequired) + "}");
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_EQ(absent->updated_at, std::nullopt);
  // A null updatedAt counts as absent. Rule fields are stricter: null is a type error for them.
  auto null = discipline_rules_document_from_json(R"({"updatedAt":null,"maxTradesPerDay":4})");
  ASSERT_TRUE(null) << null.error();
  EXPECT_EQ(null->updated_at, std::nullopt);
  EXPECT_EQ(null->rules.max_trades_per_day, 4);

  // A document must be an object; the array form that the bare rule sets accept is refused. The
  // first row shows that updatedAt does not stand in for the required risk keys.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"updatedAt":null})", "missing field `dailyLossLimitUsd` at line 1 column 18"},
      {"[]", "invalid type: sequence, expected struct RulesDocument at line 1 column 2"},
      {R"({"updatedAt":null,"updatedAt":null})", "duplicate field `updatedAt` at line 1 column 35"},
      {R"({"updatedAt":"yesterday"})", "input contains invalid characters at line 1 column 25"},
      {R"({"updatedAt":5})",
       "invalid type: integer `5`, expected a formatted date and time string or a unix timestamp at line 1 column 15"},
  };
  for (const auto& c : cases) {
    auto r = risk_rules_document_from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(RulesDocuments, Rfc3339Times) {
  struct Case {
    const char* text;
    std::optional<int64_t> secs;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29t23:59:59.999z", 1709251199},
      {"2024-01-01 00:00:00-05:30", 1704087000},
      {"1969-12-31T23:59:59Z", -1},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"2024-01-01T00:00:00Zx", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339_seconds(c.text);
    // Success is compared separately because -1 is a valid result, the second before 1970, and
    // cannot double as an error mark.
    EXPECT_EQ(r.has_value(), c.secs.has_value()) << c.text;
    if (r && c.secs) {
      EXPECT_EQ(*r, *c.secs) << c.text;
    }
  }
}

// The checks are static_asserts, so a wrong result stops the build instead of failing at run time.
// This also requires the helpers to stay constexpr.
TEST(Saturating, ClampsInsteadOfWrapping) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  static_assert(minutes_to_seconds(10) == 600);
  // max / 60 is the largest number of whole minutes that still fits, so one more must clamp to
  // max; the next line does the same at the lower end.
  static_assert(minutes_to_seconds(max / 60 + 1) == max);
  static_assert(minutes_to_seconds(min / 60 - 1) == min);
  static_assert(saturating_add(max - 5, 10) == max);
  static_assert(saturating_add(min + 5, -10) == min);
  // Both steps clamp: the minutes already give max, and adding a present-day timestamp must not
  // wrap into the past.
  static_assert(saturating_add(1'700'000'000, minutes_to_seconds(max)) == max);
  static_assert(saturating_sub(min + 1, 5) == min);
  // Subtracting a negative number can overflow upwards, so subtraction needs the upper clamp as
  // well.
  static_assert(saturating_sub(max, -1) == max);
  static_assert(saturating_sub(100, 40) == 60);
  static_assert(saturating_mul(-3, max) == min);
}
