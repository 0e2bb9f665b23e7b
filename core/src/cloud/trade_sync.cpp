/*
 * Listens to bridge events and uploads closed trades to the cloud with their times converted to
 * UTC. Account states supply the login and the broker's clock offset, from which a clock model is
 * inferred and kept in the shared task state. History events need both, so one that arrives
 * earlier is skipped. Trades go out in batches and are marked in the local store after each
 * success, which leaves the rest for a later history. When the clock model changes or trade
 * metrics first show up, those marks are cleared and a task with the history lookback is spawned.
 */
#include "mt5_bridge_core/cloud/trade_sync.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/base/saturating.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

std::string_view rule_name(BrokerDstRule r) {
  switch (r) {
    case BrokerDstRule::None: return "None";
    case BrokerDstRule::Us: return "Us";
    case BrokerDstRule::Eu: return "Eu";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new enumerator is not handled.
  return "None";
}

// Runs for each account state. The store is touched only when the login or the rounded offset
// differs from what the task state holds, while the account's rules are loaded every time.
asio::awaitable<void> handle_account_state(CloudSync& sync, const ui::AccountState& state) {
  const int64_t login = state.login;
  const int64_t now = sync.now_utc();
  const int64_t offset = rounded_broker_offset(state.server_time, now);

  std::optional<std::string> store_failure;
  bool model_changed = false;
  std::optional<BrokerClock> new_model;
  {
    auto ts = co_await sync.task_state->lock();
    const bool known = ts->account == login && ts->recorded_offset == offset;
    ts->account = login;
    ts->broker_offset = offset;
    if (!known) {
      // Short store work under the task state's lock, so two updates never
      // interleave their reading and recording of the observations.
      auto before = sync.store->load_broker_offsets(login);
      // The steps are chained so that a failed one skips the rest. The placeholder results are
      // never used as data, because the errors are checked below in the same order.
      Result<bool> added = before ? sync.store->record_broker_offset(login, now, offset) : Result<bool>(false);
      Result<std::vector<BrokerOffsetObservation>> after = std::vector<BrokerOffsetObservation>{};
      // When nothing was added, the observations read before still hold and a second read is
      // spared.
      if (before && added) after = *added ? sync.store->load_broker_offsets(login) : *before;
      if (!before) store_failure = before.error();
      else if (!added) store_failure = added.error();
      else if (!after) store_failure = after.error();
      if (!store_failure) {
        const auto old_model = infer_broker_clock(*before);
        new_model = infer_broker_clock(*after);
        ts->recorded_offset = offset;
        ts->broker_clock = new_model;
        // A first model is not a change, since there is no old one. Example: 10800 seen in January
        // gives a fixed 10800; 14400 seen in July then gives winter offset 10800 with the Us rule,
        // so summer trades converted with the fixed offset were an hour off.
        model_changed = old_model && (!new_model || *new_model != *old_model);
      }
    }
  }
  if (store_failure) {
    log::warn(log::kCloudSync, "cloud sync: recording broker offset failed: {}", *store_failure);
  } else if (model_changed) {
    log::info(log::kCloudSync, "broker clock model changed to {}; re-syncing history with corrected times",
              describe_broker_clock(new_model));
    // Must come before the spawn: deals still marked as synced would be filtered out of the next
    // history and keep their old times in the cloud. A failure here is logged and the task is
    // spawned anyway.
    if (auto cleared = sync.store->clear_synced_deals_for_account(login); !cleared) {
      log::warn(log::kCloudSync, "cloud sync: clearing synced deals failed: {}", cleared.error());
    }
    spawn_cloud_task(sync, kSyncHistoryLookbackSecs, 0, 0);
  }

  {
    // Comes before the pull is spawned, because pull_cloud_rules takes the account to ask for from
    // the Risk Guard.
    auto rg = co_await sync.server.risk_guard->lock();
    load_account_rules(*rg, login);
  }
  {
    auto ts = co_await sync.task_state->lock();
    // Repeated states for one login stop here, so the pull starts on an account change only.
    // pull_cloud_rules writes the same field, so a periodic pull that already covered this login
    // also counts.
    if (ts->rules_account == login) co_return;
    ts->rules_account = login;
  }
  spawn_detached(sync, pull_cloud_rules(sync), "cloud rules pull");
}

// Works on a copy of the account and clock, so the task state is not locked during uploads and one
// history uses a single clock throughout.
asio::awaitable<void> handle_history(CloudSync& sync, const ui::History& history) {
  auto config = signed_in_config(sync);
  if (!config) co_return;
  std::optional<int64_t> account;
  std::optional<BrokerClock> clock;
  {
    auto ts = co_await sync.task_state->lock();
    account = ts->account;
    clock = ts->broker_clock;
  }
  // Without a clock model the broker times cannot be turned into UTC, so nothing is uploaded or
  // marked and the deals stay open for a later history.
  if (!account || !clock) co_return;
  const int64_t login = *account;

  for (const auto& deal : history.items) {
    if (deal.balance_after == 0.0) continue;  // NaN counts as a metric
    // Only a true result starts the re-sync. Clearing the marks happens before unsynced_deals is
    // asked below, so deals of this same history that were uploaded without metrics go out again
    // at once.
    auto marked = sync.store->record_backfill(login, kTradeMetricsBackfill);
    if (!marked) {
      log::warn(log::kCloudSync, "cloud sync: recording backfill failed: {}", marked.error());
    } else if (*marked) {
      log::info(log::kCloudSync, "cloud sync: EA sends trade metrics now; re-syncing history for {}", login);
      if (auto cleared = sync.store->clear_synced_deals_for_account(login); !cleared) {
        log::warn(log::kCloudSync, "cloud sync: clearing synced deals failed: {}", cleared.error());
      }
      spawn_cloud_task(sync, kSyncHistoryLookbackSecs, 1, 0);
    }
    break;  // only the first deal with metrics decides
  }

  std::vector<int64_t> tickets;
  tickets.reserve(history.items.size());
  for (const auto& deal : history.items) tickets.push_back(deal.deal_ticket);
  auto unsynced = sync.store->unsynced_deals(login, tickets);
  if (!unsynced) {
    log::warn(log::kCloudSync, "cloud sync: reading synced deals failed: {}", unsynced.error());
    co_return;
  }
  std::vector<SyncedTrade> trades;
  for (const auto& deal : history.items) {
    if (unsynced->contains(deal.deal_ticket)) trades.push_back(synced_trade_from_deal(deal, login, *clock));
  }
  // Nothing new to send, so the sync status and its last error stay untouched.
  if (trades.empty()) co_return;

  // The last batch may be shorter: with a batch size of 100, 250 trades go out as 0 to 100, 100 to
  // 200 and 200 to 250.
  for (std::size_t start = 0; start < trades.size(); start += kTradeUploadBatch) {
    const std::size_t end = std::min(trades.size(), start + kTradeUploadBatch);
    const std::vector<SyncedTrade> batch(trades.begin() + static_cast<std::ptrdiff_t>(start),
                                         trades.begin() + static_cast<std::ptrdiff_t>(end));
    CloudRequest req = authorized_request(sync.api_client, HttpMethod::Post, *config, kTradesSyncPath);
    req.body(trade_upload_body(batch), "application/json");
    auto reply = co_await req.send();
    // Kept out of a conditional expression: g++ 12 mishandles co_await there.
    Result<json::Value> uploaded = json::Value::null();
    if (reply) {
      uploaded = co_await read_cloud_json_value(std::move(*reply));
    } else {
      uploaded = err(cloud_format_value(std::move(reply).take_error()));
    }
    if (!uploaded) {
      log::warn(log::kCloudSync, "cloud trade sync failed: {}", uploaded.error());
      co_await set_last_error(sync, uploaded.error());
      // Stops at the first failed batch. Batches before it are already marked, so a later history
      // resumes with the remaining trades.
      co_return;
    }
    std::vector<int64_t> batch_tickets;
    batch_tickets.reserve(batch.size());
    for (const auto& t : batch) batch_tickets.push_back(t.deal_ticket);
    // Marked only once the cloud has accepted the batch, so a failed upload cannot hide a trade.
    // If marking itself fails, the upload still counts and the same trades are sent again with a
    // later history.
    if (auto marked = sync.store->mark_deals_synced(login, batch_tickets); !marked) {
      log::warn(log::kCloudSync, "cloud sync: recording synced deals failed: {}", marked.error());
    }
    // Taken after the request and released at the end of each pass, so the status is not locked
    // while the next batch is on its way.
    auto status = co_await sync.status->lock();
    status->synced_trades += batch.size();
    status->last_sync_at = sync.now_utc();
    status->last_error.reset();
  }
  log::info(log::kCloudSync, "cloud sync uploaded {} closed trades", trades.size());
}

}  // namespace

// Rounds the gap between server and local time to the nearest step, which hides delivery delay and
// small clock drift. With a step of 900 s, a gap of 7,190 s is 7.99 steps, rounds to 8 and gives
// 7,200.
int64_t rounded_broker_offset(int64_t server_time, int64_t now) {
  const double steps = std::round(static_cast<double>(saturating_sub(server_time, now)) /
                                  static_cast<double>(kBrokerOffsetStep));
  // A wild server clock must not overflow the conversion back.
  constexpr double kMaxSteps = static_cast<double>(std::numeric_limits<int64_t>::max() / kBrokerOffsetStep);
  const double clamped = std::clamp(steps, -kMaxSteps, kMaxSteps);
  return static_cast<int64_t>(clamped) * kBrokerOffsetStep;
}

std::string describe_broker_clock(const std::optional<BrokerClock>& clock) {
  if (!clock) return "no model";
  return fmt::format("winter offset {} s, rule {}", clock->winter_offset_secs, rule_name(clock->dst));
}

// Filled by position, so the order here must match the field order of SyncedTrade; a swap between
// two prices would still compile. Open and close times are converted separately, as daylight
// saving may have changed between them.
SyncedTrade synced_trade_from_deal(const ClosedDealItem& d, int64_t account_login, const BrokerClock& clock) {
  return SyncedTrade{account_login,
                     d.deal_ticket,
                     d.position_id,
                     d.symbol,
                     d.side,
                     d.volume,
                     d.open_price,
                     d.close_price,
                     d.sl,
                     d.initial_sl,
                     d.tp,
                     d.commission,
                     d.swap,
                     d.net_profit,
                     d.balance_after,
                     format_utc_rfc3339(broker_to_utc(clock, d.open_time)),
                     format_utc_rfc3339(broker_to_utc(clock, d.close_time))};
}

// Keys are written in alphabetical order; put a new one in its place to keep that.
void write_json(json::Writer& w, const SyncedTrade& t) {
  w.begin_object()
      .field("balanceAfter", t.balance_after)
      .field("closePrice", t.close_price)
      .field("closeTime", t.close_time)
      .field("commission", t.commission)
      .field("dealTicket", t.deal_ticket)
      .field("initialSl", t.initial_sl)
      .field("mt5AccountLogin", t.mt5_account_login)
      .field("netProfit", t.net_profit)
      .field("openPrice", t.open_price)
      .field("openTime", t.open_time)
      .field("positionId", t.position_id)
      .field("side", to_text(t.side))
      .field("sl", t.sl)
      .field("swap", t.swap)
      .field("symbol", t.symbol)
      .field("tp", t.tp)
      .field("volume", t.volume)
      .end_object();
}

std::string trade_upload_body(const std::vector<SyncedTrade>& trades) {
  json::Writer w;
  w.begin_object().key("trades").begin_array();
  for (const auto& t : trades) write_json(w, t);
  w.end_array().end_object();
  return w.take();
}

// Handles one event to its end before taking the next, so a history that follows an account state
// sees the clock model that state produced. The coroutine owns sync and the handlers borrow it by
// reference, which holds because each is awaited here. The loop ends when next_loop_event yields
// nothing.
asio::awaitable<void> trade_sync_task(CloudSync sync, EventReceiver events,
                                      std::shared_ptr<const std::atomic<bool>> aborted) {
  LoopEvents loop(std::move(events), "cloud sync");
  while (auto event = co_await next_loop_event(loop, aborted.get())) {
    if (const auto* state = std::get_if<ui::AccountState>(&*event)) {
      co_await handle_account_state(sync, *state);
    } else if (const auto* history = std::get_if<ui::History>(&*event)) {
      co_await handle_history(sync, *history);
    } else if (const auto* bridge = std::get_if<ui::BridgeStatus>(&*event)) {
      // A connected terminal with a known login spawns the history task, whose deals then come
      // back through the branch above.
      if (bridge->mt5_connected && bridge->account_login) spawn_cloud_task(sync, kSyncHistoryLookbackSecs, 2, 0);
    }
  }
}

}  // namespace mt5_bridge_core
