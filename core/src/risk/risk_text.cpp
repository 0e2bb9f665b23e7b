#include "mt5_bridge_core/risk/risk_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace mt5_bridge_core {

namespace {

// Days since 1970-01-01 of 1 January of year y (proleptic Gregorian).
int64_t days_from_civil_jan1(int64_t y) {
  // March-based year: 1 January belongs to the previous year's cycle.
  const int64_t yy = y - 1;
  const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  const int64_t yoe = yy - era * 400;
  const int64_t doy = 306;  // 1 January counted from 1 March
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation without a precision is the shortest text that reads
  // back as the same value; 1e308 needs a little over 300 digits.
  std::array<char, 400> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (res.ec != std::errc()) return {};
  return std::string(buf.data(), res.ptr);
}

std::string clock_hh_mm(int64_t seconds) {
  static const int64_t kMinSecs = days_from_civil_jan1(-262144) * 86400;
  static const int64_t kMaxSecs = days_from_civil_jan1(262144) * 86400 - 1;
  if (seconds < kMinSecs || seconds > kMaxSecs) return {};
  const int64_t of_day = seconds - floor_div(seconds, 86400) * 86400;
  const int64_t hh = of_day / 3600;
  const int64_t mm = (of_day % 3600) / 60;
  std::array<char, 6> out{};
  out[0] = static_cast<char>('0' + hh / 10);
  out[1] = static_cast<char>('0' + hh % 10);
  out[2] = ':';
  out[3] = static_cast<char>('0' + mm / 10);
  out[4] = static_cast<char>('0' + mm % 10);
  return std::string(out.data(), 5);
}

}  // namespace mt5_bridge_core
