#include "mt5_bridge_core/base/clock.hpp"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>

namespace mt5_bridge_core {

int64_t SystemClock::now_utc() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Clock> system_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::string RandomUuidSource::new_v4() {
  std::lock_guard lock(mu_);
  static thread_local boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

std::string SequenceUuidSource::new_v4() {
  uint64_t n = next_.fetch_add(1);
  return fmt::format("00000000-0000-4000-8000-{:012x}", n & 0xffffffffffffULL);
}

std::shared_ptr<UuidSource> random_uuid_source() {
  static auto source = std::make_shared<RandomUuidSource>();
  return source;
}

}  // namespace mt5_bridge_core
