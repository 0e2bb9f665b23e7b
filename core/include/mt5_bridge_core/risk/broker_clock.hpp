#pragma once
// The broker trade server's clock: a fixed offset from UTC ("winter" time)
// with an optional one-hour daylight-saving shift on the United States or the
// European calendar. Deal times from the terminal are in this broker time;
// cloud sync infers the model from the offsets it has seen and converts deal
// times to UTC with it.
//
// Dates are proleptic Gregorian from -32767-01-01 to 32767-12-31 (the range of
// std::chrono::year). Outside it the calendar year counts as 1970 and the
// formatter writes the epoch, so garbage times never crash or overflow.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace mt5_bridge_core {

enum class BrokerDstRule { None, Us, Eu };

struct BrokerClock {
  std::int64_t winter_offset_secs = 0;  // seconds east of UTC outside daylight saving
  BrokerDstRule dst = BrokerDstRule::None;

  bool operator==(const BrokerClock&) const = default;
};

// The broker offset seen at one UTC instant.
struct BrokerOffsetObservation {
  std::int64_t observed_utc_secs = 0;
  std::int64_t offset_secs = 0;

  bool operator==(const BrokerOffsetObservation&) const = default;
};

// Daylight-saving tests at a UTC instant (seconds since 1970).
// EU: last Sunday of March 01:00 UTC (inclusive) to last Sunday of October
// 01:00 UTC (exclusive). US: second Sunday of March 07:00 UTC to first Sunday
// of November 06:00 UTC.
bool is_eu_dst(std::int64_t utc_secs);
bool is_us_dst(std::int64_t utc_secs);

// The model that explains the observations (given in any order); none for an
// empty list. Among equal observation times the later one in the list is the
// latest.
std::optional<BrokerClock> infer_broker_clock(std::span<const BrokerOffsetObservation> observations);

// UTC seconds of a broker time. The daylight-saving rule is asked about the
// broker time less the winter offset, so a broker time inside the hour that
// repeats at the end of daylight saving maps to its second (winter) occurrence.
std::int64_t broker_to_utc(const BrokerClock& clock, std::int64_t broker_secs);

// "YYYY-MM-DDTHH:MM:SSZ". Years outside 0..9999 carry an explicit sign and at
// least four digits ("-0001", "+10000"); a time whose day lies outside the
// date range above is written as "1970-01-01T00:00:00Z".
std::string format_utc_rfc3339(std::int64_t utc_secs);

}  // namespace mt5_bridge_core
