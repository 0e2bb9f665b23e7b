#include "mt5_bridge_core/cloud/rules_pull.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mt5_bridge_core/base/log.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"

namespace mt5_bridge_core {

namespace asio = boost::asio;

namespace {

// GET one rule set of the account and read it as the service's rules reply.
template <class Rules, class Decode>
asio::awaitable<Result<RulesDocument<Rules>>> fetch_rules(const CloudSync& sync, const CloudConfig& config,
                                                          std::string_view path, std::optional<int64_t> account,
                                                          Decode decode_text) {
  auto reply = co_await authorized_request(sync.api_client, HttpMethod::Get, config, path_with_account(path, account))
                   .send();
  if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
  auto body = co_await detail::read_cloud_json_body(*reply);
  if (!body) co_return std::move(body).take_error();
  // The reply's top level mixes the rule set's keys with "updatedAt", so it
  // is read from its text by the rules reader, which checks both.
  auto doc = decode_text(body->text);
  if (!doc) co_return err(cloud_unexpected_response(doc.error()));
  co_return std::move(*doc);
}

// "updatedAt" when it lies before the pull, else the time of the pull.
int64_t effective_time(const std::optional<int64_t>& updated_at, int64_t pulled_at) {
  return updated_at && *updated_at < pulled_at ? *updated_at : pulled_at;
}

}  // namespace

asio::awaitable<void> pull_cloud_rules(CloudSync sync) {
  auto config = signed_in_config(sync);
  if (!config) co_return;

  std::optional<int64_t> account;
  {
    auto rg = co_await sync.server.risk_guard->lock();
    account = rg->rules_account;
  }
  {
    auto ts = co_await sync.task_state->lock();
    ts->rules_account = account;
  }
  const int64_t pulled_at = sync.now_utc();

  auto risk = co_await fetch_rules<RiskRules>(sync, *config, kRiskRulesPath, account,
                                              &risk_rules_document_from_json);
  if (!risk) {
    log::warn(log::kCloudSync, "risk rule pull failed: {}", risk.error());
    co_await set_last_error(sync, risk.error());
    co_return;
  }
  {
    auto rg = co_await sync.server.risk_guard->lock();
    if (rg->rules_account != account) co_return;
    const bool known = risk->rules == rg->rules || (rg->pending_risk && risk->rules == rg->pending_risk->rules);
    if (!known) stage_risk_rules(*rg, risk->rules, effective_time(risk->updated_at, pulled_at));
  }

  auto discipline = co_await fetch_rules<DisciplineRules>(sync, *config, kDisciplineRulesPath, account,
                                                          &discipline_rules_document_from_json);
  if (!discipline) {
    log::warn(log::kCloudSync, "discipline rule pull failed: {}", discipline.error());
    co_await set_last_error(sync, discipline.error());
    co_return;
  }
  {
    auto rg = co_await sync.server.risk_guard->lock();
    if (rg->rules_account != account) co_return;
    const auto& d = rg->discipline;
    const bool known = discipline->rules == d.rules || (d.pending && discipline->rules == *d.pending);
    if (!known) {
      auto staged = stage_discipline_rules(*rg, discipline->rules, effective_time(discipline->updated_at, pulled_at));
      if (!staged) {
        rg.unlock();
        log::warn(log::kCloudSync, "cloud discipline rules rejected: {}", staged.error());
      }
    }
  }
}

asio::awaitable<void> rules_calendar_ticker(CloudSync sync) {
  co_await rules_calendar_ticker(std::move(sync), std::make_shared<const std::atomic<bool>>(false));
}

asio::awaitable<void> rules_calendar_ticker(CloudSync sync, std::shared_ptr<const std::atomic<bool>> aborted) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto period = std::chrono::duration_cast<asio::steady_timer::duration>(sync.options().rules_period);
  // Deadlines are counted from the start, not from the end of each pass, so
  // ticks that fell due during a long pull follow at once until caught up.
  auto next = asio::steady_timer::clock_type::now();
  uint32_t ticks = 0;
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
    if (aborted->load()) co_return;
    next += period;
    co_await pull_cloud_rules(sync);
    ++ticks;
    if (ticks % kCalendarEveryPulls == 0) {
      auto refreshed = co_await refresh_calendar(sync);
      if (!refreshed) log::warn(log::kCloudSync, "periodic calendar refresh failed: {}", refreshed.error());
    }
  }
}

}  // namespace mt5_bridge_core
