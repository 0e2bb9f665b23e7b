/*
 * Checks how a broker's server time is tied to UTC, with all times and offsets in whole seconds.
 * The daylight-saving tests pin down when the US and European rules are in force, and the
 * hour-by-hour round trip leans on them, since it builds its broker times from the same two
 * functions. Inference turns observed offsets into a winter offset plus a switch rule, and
 * conversion uses such a clock to get from broker time back to UTC. The tests share only
 * constants, so they can run in any order, and each group also tries the integer limits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mt5_bridge_core/risk/broker_clock.hpp"

using namespace mt5_bridge_core;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kHour = 3600;

// UTC instants, each checked independently of the code under test.
constexpr std::int64_t k2024Jan15 = 1705320000;  // 12:00
// Tells the two rules apart: the US change of 10 March 2024 has passed and the European one of 31
// March has not.
constexpr std::int64_t k2024Mar20 = 1710936000;  // 12:00, US summer, EU winter
constexpr std::int64_t k2024Jun15 = 1718452800;  // 12:00
constexpr std::int64_t k2024Jul01 = 1719824400;  // 09:00
constexpr std::int64_t k2024Nov15 = 1731628800;  // 00:00
constexpr std::int64_t k2024Dec01 = 1733011200;  // 00:00
constexpr std::int64_t k2025Jan20 = 1737331200;  // 00:00

// Lets a failed comparison print a rule name instead of a raw enum value. The final return is
// reached only by a value the switch does not list.
std::string name(BrokerDstRule r) {
  switch (r) {
    case BrokerDstRule::None: return "None";
    case BrokerDstRule::Us: return "Us";
    case BrokerDstRule::Eu: return "Eu";
  }
  return "?";
}

}  // namespace

// The US changes happen at 02:00 local time, which is 07:00 UTC in March (UTC-5) and 06:00 UTC in
// November (UTC-4). So the 1900 row ends 238 days less one hour after its start. Europe changes at
// 01:00 UTC both times, so the 2400 row spans exactly 217 days.
TEST(BrokerClockDst, SwitchesExactlyAtTheChangeInstants) {
  // start = the first second in force, end = the first second out of force.
  struct Case {
    const char* what;
    bool (*rule)(std::int64_t);
    std::int64_t start;
    std::int64_t end;
  } cases[] = {
      {"US 2024 (Mar 10 07:00, Nov 3 06:00)", is_us_dst, 1710054000, 1730613600},
      {"US 2023 (Mar 12, Nov 5)", is_us_dst, 1678604400, 1699164000},
      {"EU 2024, March with five Sundays (Mar 31, Oct 27)", is_eu_dst, 1711846800, 1729990800},
      {"EU 2023, March with four Sundays (Mar 26, Oct 29)", is_eu_dst, 1679792400, 1698541200},
      {"EU 1969, before the epoch (Mar 30, Oct 26)", is_eu_dst, -23929200, -5785200},
      {"US 1900, a century year (Mar 11)", is_us_dst, -2203002000, -2203002000 + 238 * 86400 - kHour},
      {"EU 2400, a leap century year (Mar 26)", is_eu_dst, 13576813200, 13576813200 + 217 * 86400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.rule(c.start - 1));
    EXPECT_TRUE(c.rule(c.start));
    EXPECT_TRUE(c.rule(c.end - 1));
    EXPECT_FALSE(c.rule(c.end));
  }
}

TEST(BrokerClockDst, FarAwayAndUnrepresentableTimes) {
  // These lie in the last and the first year of the calendar. 200 days after 1 July 32767 is
  // already the next January, and 200 days before 1 July -32767 is the previous December, so both
  // fall just outside it.
  constexpr std::int64_t k32767Jul01 = 971875065600;
  constexpr std::int64_t kMinus32767Jul01 = -1096178140800;
  constexpr std::int64_t kMinus32767Jan15 = -1096192569600;
  EXPECT_TRUE(is_eu_dst(k32767Jul01));
  EXPECT_TRUE(is_us_dst(k32767Jul01));
  EXPECT_TRUE(is_eu_dst(kMinus32767Jul01));
  EXPECT_FALSE(is_us_dst(kMinus32767Jan15));
  // Outside the calendar the year counts as 1970, whose summer these are not in.
  for (std::int64_t t : {kMin, kMax, k32767Jul01 + 200 * std::int64_t{86400}, kMinus32767Jul01 - 200 * std::int64_t{86400}}) {
    EXPECT_FALSE(is_eu_dst(t)) << t;
    EXPECT_FALSE(is_us_dst(t)) << t;
  }
}

// A model fits when every observed offset equals the winter offset, plus 3600 where its rule has
// summer. Several models can fit: a lone 10800 in June gives 7200 with the US rule rather than a
// fixed 10800, while a lone 0 in June stays a fixed 0. When nothing fits, the result is a fixed
// clock at the latest offset.
TEST(BrokerClockInference, PicksTheModelThatExplainsEveryObservation) {
  struct Case {
    const char* what;
    // A latest observation in summer has to be reduced by an hour. With 7200 in June the US rule
    // gives a winter offset of 3600, which also explains 7200 on 20 March and 3600 in January.
    // With 10800 in June and 7200 on 20 March only the European rule fits, because the US rule
    // would need 10800 on both days.
    std::vector<BrokerOffsetObservation> obs;
    BrokerClock expected;
  } cases[] = {
      {"7200 only outside US summer", {{k2024Jan15, 7200}, {k2024Nov15, 7200}, {k2024Dec01, 7200}},
       {7200, BrokerDstRule::Us}},
      {"10800 in June, 7200 in January", {{k2024Jan15, 7200}, {k2024Jun15, 10800}}, {7200, BrokerDstRule::Us}},
      {"one 10800 in US summer", {{k2024Jun15, 10800}}, {7200, BrokerDstRule::Us}},
      {"7200 all year, July included", {{k2024Jan15, 7200}, {k2024Jul01, 7200}, {k2024Nov15, 7200}},
       {7200, BrokerDstRule::None}},
      {"one 10800 in winter", {{k2024Jan15, 10800}}, {10800, BrokerDstRule::None}},
      {"a single 0", {{k2024Jun15, 0}}, {0, BrokerDstRule::None}},
      {"New York hours", {{k2024Jan15, -18000}, {k2024Jun15, -14400}}, {-18000, BrokerDstRule::Us}},
      {"US winter offset from a latest summer observation",
       {{k2024Jan15, 3600}, {k2024Mar20, 7200}, {k2024Jun15, 7200}}, {3600, BrokerDstRule::Us}},
      {"European switch dates, 7200 between the US and EU March Sundays",
       {{k2024Jan15, 7200}, {k2024Mar20, 7200}, {k2024Jun15, 10800}, {k2024Nov15, 7200}},
       {7200, BrokerDstRule::Eu}},
      {"EU winter offset from a latest summer observation", {{k2024Mar20, 7200}, {k2024Jun15, 10800}},
       {7200, BrokerDstRule::Eu}},
      {"no rule fits", {{k2024Jan15, 7200}, {k2024Jun15, 0}, {k2024Nov15, 3600}}, {3600, BrokerDstRule::None}},
      {"order does not matter: the latest time wins", {{k2025Jan20, 3600}, {k2024Jan15, 7200}, {k2024Jun15, 0}},
       {3600, BrokerDstRule::None}},
      {"equal times: the later entry is the latest", {{k2024Jan15, 3600}, {k2024Jan15, 7200}},
       {7200, BrokerDstRule::None}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = infer_broker_clock(c.obs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->winter_offset_secs, c.expected.winter_offset_secs);
    EXPECT_EQ(name(got->dst), name(c.expected.dst));
  }
}

TEST(BrokerClockInference, EmptyListAndExtremeOffsets) {
  EXPECT_FALSE(infer_broker_clock({}).has_value());
  // Offsets at the ends of the integer range must not wrap into a match.
  std::vector<BrokerOffsetObservation> extremes{{k2024Jan15, kMax}, {k2024Jun15, kMin}};
  auto got = infer_broker_clock(extremes);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (BrokerClock{kMin, BrokerDstRule::None}));
  std::vector<BrokerOffsetObservation> single_min{{k2024Jun15, kMin}};
  EXPECT_EQ(infer_broker_clock(single_min), (BrokerClock{kMin, BrokerDstRule::None}));
}

TEST(BrokerClockConversion, FixedOffsetIsAPlainSubtraction) {
  BrokerClock fixed{7200, BrokerDstRule::None};
  for (std::int64_t b : {k2024Jan15, k2024Mar20, k2024Jun15, k2024Nov15, std::int64_t{0}, std::int64_t{-86400}}) {
    EXPECT_EQ(broker_to_utc(fixed, b), b - 7200) << b;
  }
}

// At 07:00 UTC on the US start day this clock jumps from 09:00 to 10:00, so broker times from
// 09:00 to 09:59:59 never occur. At 06:00 UTC on the end day it falls back from 09:00 to 08:00, so
// 08:30 is shown at both 05:30 and 06:30 UTC, and the later one is expected. For Europe the
// repeated hour starts at 03:00.
TEST(BrokerClockConversion, AroundTheChangesOfAUtcPlusTwoClock) {
  constexpr std::int64_t kUsStartDay = 1710028800;  // 2024-03-10
  constexpr std::int64_t kUsEndDay = 1730592000;    // 2024-11-03
  constexpr std::int64_t kEuStartDay = 1711843200;  // 2024-03-31
  constexpr std::int64_t kEuEndDay = 1729987200;    // 2024-10-27
  BrokerClock us{7200, BrokerDstRule::Us};
  BrokerClock eu{7200, BrokerDstRule::Eu};
  struct Case {
    const char* what;
    BrokerClock clock;
    std::int64_t broker;
    std::int64_t utc;
  } cases[] = {
      {"US: last winter broker second", us, kUsStartDay + 8 * kHour + 3599, kUsStartDay + 6 * kHour + 3599},
      {"US: first summer broker second", us, kUsStartDay + 10 * kHour, kUsStartDay + 7 * kHour},
      {"US: last broker second before the repeated hour", us, kUsEndDay + 7 * kHour + 3599, kUsEndDay + 4 * kHour + 3599},
      {"US: repeated hour is taken as winter", us, kUsEndDay + 8 * kHour + 1800, kUsEndDay + 6 * kHour + 1800},
      {"US: summer day", us, k2024Jul01 + 3 * kHour, k2024Jul01},
      {"EU: first summer broker second", eu, kEuStartDay + 4 * kHour, kEuStartDay + 1 * kHour},
      {"EU: last winter broker second", eu, kEuStartDay + 2 * kHour + 3599, kEuStartDay + 3599},
      {"EU: repeated hour is taken as winter", eu, kEuEndDay + 3 * kHour + 1800, kEuEndDay + 1 * kHour + 1800},
      {"EU: US-only summer days are winter", eu, k2024Mar20 + 2 * kHour, k2024Mar20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(broker_to_utc(c.clock, c.broker), c.utc);
  }
}

TEST(BrokerClockConversion, InvertsTheClockHourByHourOverTwoYears) {
  for (BrokerDstRule rule : {BrokerDstRule::Us, BrokerDstRule::Eu}) {
    BrokerClock clock{-18000, rule};
    auto dst = rule == BrokerDstRule::Us ? is_us_dst : is_eu_dst;
    // Both rules change on whole UTC hours, so hourly steps from midnight land exactly on each
    // change.
    for (std::int64_t t = 1672531200; t < 1735689600; t += kHour) {  // 2023-01-01 .. 2025-01-01
      // The last summer hour shows the same broker times as the first winter
      // hour; those convert to the winter one.
      if (dst(t) && !dst(t + kHour)) continue;
      std::int64_t broker = t + clock.winter_offset_secs + (dst(t) ? kHour : 0);
      // ASSERT stops at the first mismatch, where EXPECT could report thousands of hours.
      ASSERT_EQ(broker_to_utc(clock, broker), t) << name(rule) << " at " << format_utc_rfc3339(t);
    }
  }
}

TEST(BrokerClockConversion, ExtremesSaturateInsteadOfWrapping) {
  EXPECT_EQ(broker_to_utc({7200, BrokerDstRule::Us}, kMin), kMin);
  EXPECT_EQ(broker_to_utc({-7200, BrokerDstRule::Eu}, kMax), kMax);
  // 0 - kMin is one more than kMax, so even a zero broker time can overflow.
  EXPECT_EQ(broker_to_utc({kMin, BrokerDstRule::None}, 0), kMax);
}

// Years 0 to 9999 have four digits and no sign; earlier years get a minus and later ones a plus.
// 1900 is not a leap year, so one day after 28 February is 1 March. A time outside the date range
// gives the same text as 0, so that text alone does not prove a valid time.
TEST(BrokerClockFormat, WritesRfc3339WithZ) {
  struct Case {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {k2024Jul01, "2024-07-01T09:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1709164800 + 86399, "2024-02-29T23:59:59Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-2203977600, "1900-02-28T00:00:00Z"},
      {-2203977600 + 86400, "1900-03-01T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {-62167219200 - 1, "-0001-12-31T23:59:59Z"},
      {253402300800 - 1, "9999-12-31T23:59:59Z"},
      {253402300800, "+10000-01-01T00:00:00Z"},
      // The ends of the date range, and one second past each.
      {971890876800 + 86399, "+32767-12-31T23:59:59Z"},
      {-1096193779200, "-32767-01-01T00:00:00Z"},
      {971890876800 + 86400, "1970-01-01T00:00:00Z"},
      {-1096193779200 - 1, "1970-01-01T00:00:00Z"},
      {kMax, "1970-01-01T00:00:00Z"},
      {kMin, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_rfc3339(c.t), c.text) << c.t;
}
