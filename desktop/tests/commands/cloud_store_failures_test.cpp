// Cloud commands over a credential store that fails or loses the token,
// in-process: the application's dispatcher and state over a recording shell,
// cloud sync over an in-memory credential store and the fake cloud.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "app/app.hpp"
#include "app/fake_shell.hpp"
#include "app/headless_process.hpp"
#include "commands/dispatcher.hpp"
#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/sqlite.hpp"
#include "mt5_bridge_core/bridge/mt5_server.hpp"
#include "mt5_bridge_core/cloud/cloud_store.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/state_store.hpp"

namespace {

using namespace vantorix_desktop;
namespace core = mt5_bridge_core;
namespace json = mt5_bridge_core::json;
namespace asio = boost::asio;
using core::testing::FakeCloud;
using core::testing::FakeReply;
using namespace std::chrono_literals;

// Turns the responder's callbacks into a future the test can wait on. A promise takes one value
// and hands out one future, so each object serves a single invocation: a second answer or a second
// call of answer() would throw.
class Captured final : public Responder {
 public:
  std::future<std::string> answer() { return promise_.get_future(); }

 protected:
  void deliver_ok(Reply reply) override { promise_.set_value("ok " + reply.data); }
  // Errors arrive as JSON text. A JSON string is unwrapped so that tests can compare plain
  // messages; anything else is kept as its raw JSON.
  void deliver_err(std::string json_text) override {
    auto v = json::parse(json_text);
    promise_.set_value("err " + (v && v->is_string() ? v->text : json_text));
  }

 private:
  std::promise<std::string> promise_;
};

class StoreFailureTest : public ::testing::Test {
 protected:
  // Builds the application state by hand over one database file: the risk state first, then the
  // cloud store on a second connection to it. Each result is asserted before it is dereferenced,
  // and a failed assertion ends the set-up there.
  void SetUp() override {
    dir_ = headless_test::temp_dir("vantorix-cloudcmd-");
    const auto db = dir_ / "risk_guard.sqlite3";
    auto risk = core::risk_state_schema(*core::sqlite::Connection::open(db, 5000ms));
    ASSERT_TRUE(risk) << risk.error();
    server_.emplace(core::new_mt5_server(runtime_.executor(), core::risk_guard_new(std::move(*risk))));
    auto store = core::open_cloud_store(*core::sqlite::Connection::open(db, 5000ms), core::cloud_bridge_token_entry(),
                                        credentials_);
    ASSERT_TRUE(store) << store.error();
    // The sign-in must be saved now, because the next step moves the store into the cloud sync.
    // Its token is the "bridge-tok-3" that later checks look for.
    ASSERT_TRUE((*store)->save_cloud_config({cloud_.base_url(), "trader@example.com", "bridge-tok-3"}));
    sync_.emplace(core::cloud_sync_new(*server_, std::move(*store)));
    shell_.state().manage(std::make_shared<AppState>(AppState{*server_, *sync_}));
  }
  // The runtime stops before the directory goes, since work running on it uses the database
  // inside. The error_code overload keeps a failed removal from throwing out of the tear-down.
  void TearDown() override {
    runtime_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Runs one command through the dispatcher and blocks for its answer. The args must be valid
  // JSON, as the parse result is dereferenced unchecked. A command that does not answer within ten
  // seconds yields "no answer", so the test fails on a comparison instead of hanging.
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    auto responder = std::make_shared<Captured>();
    auto answer = responder->answer();
    Invocation inv;
    inv.command = std::string(cmd);
    inv.body = json::sorted_map_form(*json::parse(args));
    inv.responder = responder;
    EXPECT_TRUE(invoke_handler(app_, inv));
    if (answer.wait_for(10s) != std::future_status::ready) return "no answer";
    return answer.get();
  }

  // Runs f on the value under its lock, on the runtime, and returns a copy taken before the lock
  // is released. With an empty f it is a plain read, which is how the tests take snapshots. The
  // pointer and f are coroutine parameters, not captures, so they live in the coroutine's frame
  // and outlast the temporary lambda.
  template <class T, class F>
  T with(std::shared_ptr<core::AsyncLocked<T>> locked, F f) {
    return asio::co_spawn(
               runtime_.executor(),
               [](std::shared_ptr<core::AsyncLocked<T>> l, F f) -> asio::awaitable<T> {
                 auto ref = co_await l->lock();
                 f(*ref);
                 co_return *ref;
               }(std::move(locked), std::move(f)),
               asio::use_future)
        .get();
  }

  // Counts the news events held by the risk guard, a separate copy of calendar data that the
  // sign-out must clear as well as the cloud sync's own list.
  size_t news_count() {
    return asio::co_spawn(
               runtime_.executor(),
               [](core::Mt5Server s) -> asio::awaitable<size_t> {
                 auto g = co_await s.risk_guard->lock();
                 co_return g->news_events.size();
               }(*server_),
               asio::use_future)
        .get();
  }

  std::filesystem::path dir_;
  FakeCloud cloud_;
  core::MemoryCredentialStore credentials_;
  Runtime runtime_{2};
  fake_shell::FakeShell shell_;
  // Built from the shell, runtime and credential store, so it must stay declared after them:
  // members are constructed in declaration order and destroyed in reverse.
  App app_{shell_, runtime_, credentials_, nullptr};
  std::optional<core::Mt5Server> server_;
  std::optional<core::CloudSync> sync_;
};

// A keychain that cannot be read and a token that is gone must look the same to the user: the
// command's own sign-in prompt, without the keychain's error text. The first pass makes reads
// fail; the second lets them work again but removes the token. No request may leave in either
// pass.
TEST_F(StoreFailureTest, ALostOrUnreadableTokenReadsAsSignedOut) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cloud_profile", "Sign in to Vantorix Cloud to see your profile"},
      {"cloud_journal_images_all", "Sign in to Vantorix Cloud to use the trade journal"},
      {"cloud_backtest_list", "Sign in to Vantorix Cloud to save backtests"},
      {"cloud_drawings", "Sign in to Vantorix Cloud to sync drawing templates"},
      {"cloud_mentor", "Sign in to Vantorix Cloud to use mentor sharing"},
      {"cloud_calendar", "Sign in to Vantorix Cloud to see the economic calendar"},
  };
  // The action is there for cloud_mentor; the other commands are given the same object, so one
  // loop serves them all.
  const std::string args = R"({"action":"get"})";
  credentials_.set_read_failure("OS keychain unavailable: no session bus");
  for (const auto& [cmd, text] : cases) EXPECT_EQ(call(cmd, args), "err " + text) << cmd;
  credentials_.set_read_failure(std::nullopt);
  ASSERT_TRUE(credentials_.remove(core::cloud_bridge_token_entry()));
  for (const auto& [cmd, text] : cases) EXPECT_EQ(call(cmd, args), "err " + text) << cmd;
  EXPECT_EQ(cloud_.request_count(), 0u);
}

// Deleting the stored token decides whether a sign-out happens. If it is refused, the status, the
// cached calendar, the risk guard's news and the token must all remain, even though the service
// has already accepted the revoke.
TEST_F(StoreFailureTest, ARefusedTokenDeleteLeavesTheWholeSignInInPlace) {
  cloud_.route("DELETE", "/api/v1/auth/bridge-token", FakeReply::json(204, ""));
  const std::vector<core::CalendarEvent> cached(1);
  // Fills the calendar and, below, the news list directly, so that "still 1" after the failure and
  // "now 0" after the success both mean something.
  with(sync_->calendar, [&](auto& list) { list = cached; });
  const std::vector<core::NewsEvent> news = {{"USD", "CPI", 1'900'000'000}};
  asio::co_spawn(
      runtime_.executor(),
      [](core::Mt5Server s, std::vector<core::NewsEvent> n) -> asio::awaitable<void> {
        auto g = co_await s.risk_guard->lock();
        core::set_calendar_events(*g, std::move(n));
      }(*server_, news),
      asio::use_future)
      .get();
  const core::CloudStatus before = with(sync_->status, [](auto&) {});

  credentials_.set_delete_failure("OS keychain delete failed: the collection is locked");
  EXPECT_EQ(call("cloud_logout"),
            "err Failed to clear cloud credentials: OS keychain delete failed: the collection is locked");
  EXPECT_EQ(cloud_.request_count(), 1u);  // the revoke went out first
  EXPECT_EQ(with(sync_->status, [](auto&) {}), before);
  EXPECT_EQ(with(sync_->calendar, [](auto&) {}).size(), 1u);
  EXPECT_EQ(news_count(), 1u);
  EXPECT_EQ(credentials_.stored(core::cloud_bridge_token_entry()), "bridge-tok-3");

  // Once the store lets go, the sign-out clears everything.
  credentials_.set_delete_failure(std::nullopt);
  // Subscribed after the failed attempt and before the second one, so the event received below can
  // only come from the sign-out that succeeds.
  auto events = core::subscribe_events(*server_);
  EXPECT_EQ(call("cloud_logout"), "ok null");
  // A default-constructed status is what signed out looks like, so nothing of the earlier account
  // may remain in it.
  EXPECT_EQ(with(sync_->status, [](auto&) {}), core::CloudStatus{});
  EXPECT_TRUE(with(sync_->calendar, [](auto&) {}).empty());
  EXPECT_EQ(news_count(), 0u);
  EXPECT_FALSE(credentials_.stored(core::cloud_bridge_token_entry()));
  auto got = asio::co_spawn(runtime_.executor(), events.recv(), asio::use_future).get();
  ASSERT_EQ(got.status, core::RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<core::ui::CalendarUpdated>(*got.value));
}

// Both service calls succeed and a new bridge token is issued, but saving it fails. The earlier
// sign-in has to survive in memory and in the store: the status equals the snapshot and the token
// is still "bridge-tok-3", not "bridge-tok-new".
TEST_F(StoreFailureTest, ASignInWhoseCredentialsCannotBeStoredKeepsTheEarlierOne) {
  cloud_.route("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"token":"sess"})"));
  cloud_.route("POST", "/api/v1/auth/bridge-token", FakeReply::json(200, R"({"bridgeToken":"bridge-tok-new"})"));
  const core::CloudStatus before = with(sync_->status, [](auto&) {});
  credentials_.set_write_failure("OS keychain write failed: read-only collection");
  const std::string args = R"({"apiUrl":")" + cloud_.base_url() + R"(","email":"other@example.com","password":"p"})";
  EXPECT_EQ(call("cloud_login", args), "err Failed to save cloud credentials: OS keychain write failed: read-only collection");
  EXPECT_EQ(with(sync_->status, [](auto&) {}), before);
  EXPECT_EQ(credentials_.stored(core::cloud_bridge_token_entry()), "bridge-tok-3");
}

}  // namespace
