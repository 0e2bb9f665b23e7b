// The Risk Guard's two rule sets as the front end reads and saves them, and
// the max-drawdown lock's reset. A save belongs to the account the front end
// named: it is refused when the Risk Guard follows another one, before the
// cloud request and again right before the rules apply. When signed in, the
// service sees the save first and the rules it sends back are the ones that
// apply. The Risk Guard's lock is never held across the request.
#include "commands/dispatcher.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_sync.hpp"
#include "mt5_bridge_core/cloud/rules_pull.hpp"
#include "mt5_bridge_core/risk/risk_guard_ops.hpp"
#include "mt5_bridge_core/risk/rule_changes.hpp"
#include "mt5_bridge_core/risk/risk_rules.hpp"

namespace vantorix_desktop {

namespace {

namespace asio = boost::asio;
namespace core = mt5_bridge_core;
using core::err;

// Both account checks in update_rules answer with this text, so the page cannot tell whether the
// change came before or during the request.
constexpr std::string_view kAccountChanged =
    "The MT5 account changed while saving. Check the rules shown and save again.";

// The templates below are written once and take what differs between rule sets from such a type,
// so another rule set has to supply these same members. Two parsers are needed: from_value reads
// the page's argument, from_text the body of the service's reply.
struct RiskKind {
  using Rules = core::RiskRules;
  static constexpr std::string_view path = core::kRiskRulesPath;
  static core::Result<Rules> from_value(const core::json::Value& v) { return core::risk_rules_from_value(v); }
  static core::Result<Rules> from_text(std::string_view t) { return core::risk_rules_from_json(t); }
  static std::string to_json(const Rules& r) { return core::risk_rules_to_json(r); }
  // Has no checks of its own and is here because update_rules calls it for both kinds. Risk rules
  // are refused early only when from_value refuses them.
  static core::Status validate(const Rules&) { return core::ok_status(); }
  static core::Status apply(core::RiskGuard& guard, const Rules& r) { return core::update_risk_rules_now(guard, r); }
  static std::string reply(const core::RiskGuard& guard) { return core::risk_rules_reply_json(guard); }
};

struct DisciplineKind {
  using Rules = core::DisciplineRules;
  static constexpr std::string_view path = core::kDisciplineRulesPath;
  static core::Result<Rules> from_value(const core::json::Value& v) { return core::discipline_rules_from_value(v); }
  static core::Result<Rules> from_text(std::string_view t) { return core::discipline_rules_from_json(t); }
  static std::string to_json(const Rules& r) { return core::discipline_rules_to_json(r); }
  // Runs before the lock and the request, so discipline rules that fail here never reach the
  // service.
  static core::Status validate(const Rules& r) { return core::validate_discipline_rules(r); }
  static core::Status apply(core::RiskGuard& guard, const Rules& r) { return core::update_discipline_rules_now(guard, r); }
  static std::string reply(const core::RiskGuard& guard) { return core::discipline_rules_reply_json(guard); }
};

// The reply is built while the lock is held, so it shows one consistent state and not a mix from
// before and after a save.
template <class Kind>
asio::awaitable<CommandResult> get_rules(CommandRequest request) {
  auto state = request.state();
  if (!state) co_return std::move(state).take_error();
  auto rg = co_await (*state)->server.risk_guard->lock();
  co_return Reply::json_text(Kind::reply(*rg));
}

// PUT of the rules to the service; the rule set it stored, or its message.
template <class Kind>
asio::awaitable<core::Result<typename Kind::Rules>> save_to_cloud(const core::CloudSync& cloud,
                                                                  const core::CloudConfig& config,
                                                                  std::optional<int64_t> account,
                                                                  const typename Kind::Rules& rules) {
  auto reply = co_await core::authorized_request(cloud.api_client, core::HttpMethod::Put, config,
                                                 core::path_with_account(Kind::path, account))
                   .body(Kind::to_json(rules), "application/json")
                   .send();
  if (!reply) co_return err(core::cloud_format_value(std::move(reply).take_error()));
  auto body = co_await core::detail::read_cloud_json_body(*reply);
  if (!body) co_return std::move(body).take_error();
  // The reply is parsed as strictly as the page's own input would be. A body that is no rule set
  // becomes an error, and update_rules then applies nothing.
  auto stored = Kind::from_text(body->text);
  if (!stored) co_return err(core::cloud_unexpected_response(stored.error()));
  co_return std::move(*stored);
}

// The order of steps carries the guarantees: arguments, validation, account check, request, second
// account check, apply. A failure at any step returns before the apply, so the Risk Guard keeps
// its former rules.
template <class Kind>
asio::awaitable<CommandResult> update_rules(CommandRequest request) {
  auto state = request.state();
  if (!state) co_return std::move(state).take_error();
  auto args = request.args();
  // May be empty when the page names no account. The comparisons below take that into account:
  // empty never equals a number, so such a save cannot land on a numbered account.
  auto account = args.optional_integer("account");
  if (!account) co_return std::move(account).take_error();
  auto rules = args.typed<typename Kind::Rules>("rules", &Kind::from_value);
  if (!rules) co_return std::move(rules).take_error();

  auto valid = Kind::validate(*rules);
  if (!valid) co_return std::move(valid).take_error();
  const auto& guard = (*state)->server.risk_guard;
  {
    // The braces end the lock's scope before the request, so other users of the Risk Guard need
    // not wait for the network. From there until the lock is taken again the account may change.
    auto rg = co_await guard->lock();
    if (rg->rules_account != *account) co_return err(std::string(kAccountChanged));
  }

  // Starts as the page's own rules, which is what applies when signed out. When signed in they are
  // replaced: if the page sends a limit of 5 and the service answers with 4, then 4 applies and 4
  // is shown.
  typename Kind::Rules to_apply = *rules;
  if (auto config = core::signed_in_config((*state)->cloud)) {
    auto stored = co_await save_to_cloud<Kind>((*state)->cloud, *config, *account, *rules);
    // A save that the service refuses or that does not get through ends here, so the local rules
    // do not run ahead of the stored ones.
    if (!stored) co_return std::move(stored).take_error();
    to_apply = std::move(*stored);
  }

  auto rg = co_await guard->lock();
  // Repeated because the terminal may have switched accounts during the request. The service may
  // by now have stored the rules for the named account, but they are not applied to the other one.
  // Check and apply share one lock, so no switch can slip in between.
  if (rg->rules_account != *account) co_return err(std::string(kAccountChanged));
  auto applied = Kind::apply(*rg, to_apply);
  if (!applied) co_return std::move(applied).take_error();
  // Built under the same lock as the apply, so the page sees the state its own save left behind.
  co_return Reply::json_text(Kind::reply(*rg));
}

// Unlike a save it takes no account from the page: the reset acts on whatever the Risk Guard holds
// when the lock is granted.
asio::awaitable<CommandResult> reset_max_drawdown_lock(CommandRequest request) {
  auto state = request.state();
  if (!state) co_return std::move(state).take_error();
  auto rg = co_await (*state)->server.risk_guard->lock();
  auto reset = core::reset_max_drawdown_lock_impl(*rg);
  if (!reset) co_return std::move(reset).take_error();
  // The page gets null and no rules, so it has to ask again if it wants to show the new state.
  co_return Reply::null();
}

// Naming the templates here instantiates them, one pair for each rule set, and gives the plain
// function pointers that the command table stores.
const CommandGroup kRulesCommands{{
    {"get_risk_rules", nullptr, &get_rules<RiskKind>},
    {"update_risk_rules", nullptr, &update_rules<RiskKind>},
    {"get_discipline_rules", nullptr, &get_rules<DisciplineKind>},
    {"update_discipline_rules", nullptr, &update_rules<DisciplineKind>},
    {"reset_max_drawdown_lock", nullptr, &reset_max_drawdown_lock},
}};

}  // namespace

}  // namespace vantorix_desktop
