/*
 * Infers how a broker's server clock relates to UTC and converts broker times with the result.
 * Each observation pairs a UTC time with the offset seen then, and inference looks for a winter
 * offset and daylight saving rule that explain them all. Conversion applies the same rule tests in
 * reverse. The functions keep no state, and times beyond the calendar's range fall back to fixed
 * results instead of failing.
 */
#include "mt5_bridge_core/risk/broker_clock.hpp"

#include "mt5_bridge_core/base/saturating.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

namespace mt5_bridge_core {
namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecsPerDay = 86400;
constexpr std::int64_t kHour = 3600;

constexpr std::int64_t day_number(const chr::year_month_day& ymd) {
  return chr::sys_days{ymd}.time_since_epoch().count();
}

constexpr std::int64_t kFirstDay = day_number(chr::year{-32767} / chr::January / 1);
constexpr std::int64_t kLastDay = day_number(chr::year{32767} / chr::December / 31);

// Rounds down, so one second before the epoch belongs to day -1, not day 0. Days outside the years
// that chrono can represent give no value.
std::optional<chr::sys_days> representable_day(std::int64_t utc_secs) {
  std::int64_t day = floor_div(utc_secs, kSecsPerDay);
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  return chr::sys_days{chr::days{day}};
}

chr::year year_of(std::int64_t utc_secs) {
  auto day = representable_day(utc_secs);
  // With this fallback year both daylight saving tests come out false, because an unrepresentable
  // time lies far outside the 1970 limits.
  if (!day) return chr::year{1970};
  return chr::year_month_day{*day}.year();
}

std::int64_t at_hour(chr::sys_days day, std::int64_t hour) {
  return day.time_since_epoch().count() * kSecsPerDay + hour * kHour;
}

chr::sys_days last_sunday(chr::year y, chr::month m) {
  return chr::sys_days{chr::year_month_weekday_last{y, m, chr::weekday_last{chr::Sunday}}};
}

chr::sys_days nth_sunday(chr::year y, chr::month m, unsigned n) {
  return chr::sys_days{chr::year_month_weekday{y, m, chr::Sunday[n]}};
}

bool in_force(BrokerDstRule rule, std::int64_t utc_secs) {
  switch (rule) {
    case BrokerDstRule::Us: return is_us_dst(utc_secs);
    case BrokerDstRule::Eu: return is_eu_dst(utc_secs);
    case BrokerDstRule::None: return false;
  }
  return false;
}

// Whether every observation shows `winter` plus one hour while `rule` is in
// force and `winter` otherwise. Compared in 128 bits so no offset can wrap.
bool explains_all(std::span<const BrokerOffsetObservation> obs, BrokerDstRule rule, std::int64_t winter) {
  for (const auto& o : obs) {
    __int128 expected = static_cast<__int128>(winter) + (in_force(rule, o.observed_utc_secs) ? kHour : 0);
    if (static_cast<__int128>(o.offset_secs) != expected) return false;
  }
  return true;
}

}  // namespace

// Summer time starts and ends at 01:00 UTC, with the end excluded. In 2024 it ran from 31 March to
// 27 October.
bool is_eu_dst(std::int64_t t) {
  chr::year y = year_of(t);
  return t >= at_hour(last_sunday(y, chr::March), 1) && t < at_hour(last_sunday(y, chr::October), 1);
}

// The switch is at 02:00 US Eastern time, which is 07:00 UTC in winter and 06:00 UTC in summer. In
// 2024 it ran from 10 March to 3 November.
bool is_us_dst(std::int64_t t) {
  chr::year y = year_of(t);
  return t >= at_hour(nth_sunday(y, chr::March, 2), 7) && t < at_hour(nth_sunday(y, chr::November, 1), 6);
}

std::optional<BrokerClock> infer_broker_clock(std::span<const BrokerOffsetObservation> obs) {
  if (obs.empty()) return std::nullopt;
  const BrokerOffsetObservation* latest = &obs.front();
  for (const auto& o : obs) {
    // On equal times the later entry in the span wins.
    if (o.observed_utc_secs >= latest->observed_utc_secs) latest = &o;
  }
  // The winter offset the newest observation implies if the rule holds: 10800 seen in July implies
  // 7200.
  const std::int64_t us_winter =
      is_us_dst(latest->observed_utc_secs) ? saturating_sub(latest->offset_secs, kHour) : latest->offset_secs;
  const std::int64_t eu_winter =
      is_eu_dst(latest->observed_utc_secs) ? saturating_sub(latest->offset_secs, kHour) : latest->offset_secs;

  // The common case of a broker on UTC+2 that has not been seen in US summer
  // yet: take it as the US-calendar clock it almost always is.
  if (explains_all(obs, BrokerDstRule::Us, 7200)) return BrokerClock{7200, BrokerDstRule::Us};
  // Tried before the other rules, so a constant offset gets no daylight saving without evidence
  // for it.
  if (explains_all(obs, BrokerDstRule::None, latest->offset_secs)) {
    return BrokerClock{latest->offset_secs, BrokerDstRule::None};
  }
  if (explains_all(obs, BrokerDstRule::Us, us_winter)) return BrokerClock{us_winter, BrokerDstRule::Us};
  // Reached only when the US rule fails. The two differ in the weeks between their switch dates,
  // so an observation from mid-March can tell them apart.
  if (explains_all(obs, BrokerDstRule::Eu, eu_winter)) return BrokerClock{eu_winter, BrokerDstRule::Eu};
  // No rule fits all observations, so only the newest offset counts.
  return BrokerClock{latest->offset_secs, BrokerDstRule::None};
}

// Takes off the winter offset first and tests the rule on that result. With 7200 and Us, 13:00 in
// July becomes 11:00, then 10:00 UTC. The hour that occurs twice in autumn is read as winter time.
std::int64_t broker_to_utc(const BrokerClock& clock, std::int64_t broker_secs) {
  std::int64_t u = saturating_sub(broker_secs, clock.winter_offset_secs);
  if (in_force(clock.dst, u)) u = saturating_sub(u, kHour);
  return u;
}

std::string format_utc_rfc3339(std::int64_t utc_secs) {
  auto day = representable_day(utc_secs);
  if (!day) return "1970-01-01T00:00:00Z";
  const std::int64_t sod = utc_secs - day->time_since_epoch().count() * kSecsPerDay;
  const chr::year_month_day ymd{*day};
  const int year = static_cast<int>(ymd.year());
  // Years outside four digits carry a sign: 10000 becomes "+10000" and -1 becomes "-0001".
  const std::string year_text = (year >= 0 && year <= 9999) ? fmt::format("{:04}", year) : fmt::format("{:+05}", year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year_text, static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), sod / kHour, sod % kHour / 60, sod % 60);
}

}  // namespace mt5_bridge_core
