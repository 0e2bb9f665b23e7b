#pragma once
// Small text helpers of the Risk Guard's sentences for the user.
#include <cstdint>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/saturating.hpp"

namespace mt5_bridge_core {

// The shortest decimal text that reads back as the same number, never with
// an exponent, and without a decimal point for a whole value: 1.0845 ->
// "1.0845", 2.0 -> "2", 1e-7 -> "0.0000001".
std::string plain_decimal(double value);

// "HH:MM" (24-hour clock) of seconds since 1970-01-01 00:00; empty when the
// instant lies outside the calendar range of years -262144 to 262143.
std::string clock_hh_mm(int64_t seconds);

}  // namespace mt5_bridge_core
