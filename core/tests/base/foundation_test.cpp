/*
 * Covers the small building blocks: a result type that carries a value or a message, the log
 * filter and its capture, UUID sources and clocks. The log tests share one filter, set through
 * log::set_filter, which stays in force after the call. So each of them sets the default filter
 * before it logs, and the one that changes it puts it back. Captured lines are read through a
 * LogCapture that must exist before the logging starts.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <stdexcept>
#include <set>
#include <thread>

#include "mt5_bridge_core/base/clock.hpp"
#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/result.hpp"

using namespace mt5_bridge_core;

namespace {

Result<int> half(int v) {
  if (v % 2) return err("odd");
  return v / 2;
}

Result<int> quarter(int v) {
  // On an error the macro returns it from quarter, so h holds a value from here on. quarter(8)
  // goes 8, 4, 2, while quarter(6) gets 3 from the first halving and "odd" from the second.
  MT5_TRY_ASSIGN(int h, half(v));
  return half(h);
}

}  // namespace

TEST(ResultType, CarriesValueOrMessage) {
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error(), "odd");
  Status s = err("x");
  EXPECT_FALSE(s);
  EXPECT_EQ(s.error(), "x");
  EXPECT_TRUE(ok_status());
}

TEST(LogFilter, LongestPrefixOnPathBoundariesWins) {
  auto f = log::Filter::parse("info,mt5_bridge_core=debug,mt5_bridge_core::cloud_sync=error");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->level_for("mt5_bridge_core::mt5_server"), log::Level::Debug);
  EXPECT_EQ(f->level_for("mt5_bridge_core"), log::Level::Debug);
  EXPECT_EQ(f->level_for("mt5_bridge_core::cloud_sync"), log::Level::Error);
  // The name starts with the same letters as a configured target but does not continue with "::",
  // so the bare "info" applies.
  EXPECT_EQ(f->level_for("mt5_bridge_core_extra"), log::Level::Info);
  EXPECT_EQ(f->level_for("vantorix_desktop_lib"), log::Level::Info);

  // In turn: no directive, an unknown level, a missing target and a target with a space in it.
  for (const char* bad : {"", "info,mt5_bridge_core=loud", "=debug", "a b=info"}) {
    EXPECT_FALSE(log::Filter::parse(bad)) << bad;
  }
  // A lone word that is not a level is taken as a target, with everything down to Trace let
  // through.
  auto bare = log::Filter::parse("mt5_bridge_core::risk_guard");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->level_for("mt5_bridge_core::risk_guard"), log::Level::Trace);
}

TEST(LogCapture, RecordsLinesThatPassTheFilter) {
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));
  log::LogCapture cap;
  log::warn(log::kRiskGuard, "failed to load global risk rules: {}", "sqlite error: x");
  log::debug(log::kMt5Server, "debug line {}", 1);
  log::debug(log::kDesktop, "hidden below info");
  EXPECT_TRUE(cap.contains(log::kRiskGuard, log::Level::Warn, "failed to load global risk rules: sqlite error: x"));
  EXPECT_TRUE(cap.contains(log::kMt5Server, log::Level::Debug, "debug line 1"));
  EXPECT_TRUE(cap.lines_for(log::kDesktop).empty());

  ASSERT_TRUE(log::set_filter("warn"));
  log::info(log::kRiskGuard, "now hidden");
  EXPECT_FALSE(cap.contains(log::kRiskGuard, log::Level::Info, "now hidden"));
  // A filter that does not parse is reported as false.
  EXPECT_FALSE(log::set_filter("nonsense=level"));
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));
}

TEST(LogCapture, ATaskStartedOnItsOwnLeavesALineWhenAnExceptionEndsIt) {
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));
  log::LogCapture cap;
  boost::asio::io_context io;
  auto throws = [](bool std_exception) -> boost::asio::awaitable<void> {
    if (std_exception) throw std::length_error("field value too large");
    throw 42;
    // This line is never reached, but it makes the lambda a coroutine. Without it the throw would
    // leave the call throws(true) itself instead of ending the spawned task.
    co_return;
  };
  auto finishes = []() -> boost::asio::awaitable<void> { co_return; };
  boost::asio::co_spawn(io, throws(true), log::LogTaskFailure(log::kCloudSync, "event stream"));
  boost::asio::co_spawn(io, throws(false), log::LogTaskFailure(log::kMt5Server, "accept loop"));
  boost::asio::co_spawn(io, finishes(), log::LogTaskFailure(log::kMt5Server, "quiet task"));
  io.run();
  // The whole list is compared, so the quiet task must have added no line. The thrown 42 is not a
  // std::exception and has no text to append.
  EXPECT_EQ(cap.lines(), (std::vector<log::CapturedLine>{
                             {std::string(log::kCloudSync), log::Level::Error,
                              "event stream ended by an exception: field value too large"},
                             {std::string(log::kMt5Server), log::Level::Error, "accept loop ended by an exception"},
                         }));
}

TEST(Ids, UuidV4TextsAreLowerCaseHyphenatedAndDistinct) {
  std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  RandomUuidSource src;
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = src.new_v4();
    EXPECT_TRUE(std::regex_match(id, re)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  SequenceUuidSource seq;
  // The first sequence id is fixed, yet it keeps the version digit 4 and a variant digit 8, so it
  // fits the pattern for random ones.
  EXPECT_EQ(seq.new_v4(), "00000000-0000-4000-8000-000000000001");
  EXPECT_TRUE(std::regex_match(seq.new_v4(), re));
}

TEST(Clocks, FakeClockMovesOnlyByHand) {
  FakeClock c(1000);
  EXPECT_EQ(c.now_utc(), 1000);
  c.advance(86400);
  EXPECT_EQ(c.now_utc(), 87400);
  // The count is in seconds, and the bound is a moment in November 2023, so the machine's clock
  // must be past it.
  EXPECT_GT(system_clock()->now_utc(), 1700000000);
}
