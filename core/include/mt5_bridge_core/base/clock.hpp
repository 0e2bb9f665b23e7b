#pragma once
// Injectable time and identity sources. Rules that depend on "now" take a
// Clock so tests can set the broker day without sleeping.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mt5_bridge_core {

// UTC seconds since 1970.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_utc() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_utc() const override;
};

// A clock the test moves by hand.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start = 0) : now_(start) {}
  int64_t now_utc() const override { return now_.load(); }
  void set(int64_t t) { now_.store(t); }
  void advance(int64_t seconds) { now_.fetch_add(seconds); }

 private:
  std::atomic<int64_t> now_;
};

std::shared_ptr<Clock> system_clock();

// Lower-case hyphenated UUID v4 texts.
class UuidSource {
 public:
  virtual ~UuidSource() = default;
  virtual std::string new_v4() = 0;
};

class RandomUuidSource final : public UuidSource {
 public:
  std::string new_v4() override;

 private:
  std::mutex mu_;
};

// Deterministic ids for tests: 00000000-0000-4000-8000-000000000001, ...02, ...
class SequenceUuidSource final : public UuidSource {
 public:
  std::string new_v4() override;

 private:
  std::atomic<uint64_t> next_{1};
};

std::shared_ptr<UuidSource> random_uuid_source();

}  // namespace mt5_bridge_core
