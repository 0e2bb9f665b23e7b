#pragma once
// Saturating arithmetic on signed 64-bit seconds and minutes.
//
// The rule minute fields (news buffer, loss-streak pause) are taken as the
// user typed them, and a huge value has to mean "for ever" rather than wrap
// round into the past: signed overflow is undefined behaviour, and a wrapped
// pause end would unpause the account. Every "minutes x 60" product and every
// sum of a time and a duration goes through these.
#include <cstdint>
#include <limits>

namespace mt5_bridge_core {

constexpr int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

constexpr int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

constexpr int64_t saturating_mul(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) {
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return out;
}

// minutes * 60, clamped to the 64-bit range.
constexpr int64_t minutes_to_seconds(int64_t minutes) { return saturating_mul(minutes, 60); }

// floor(a / b) for b > 0: negative times fall on the earlier day.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace mt5_bridge_core
