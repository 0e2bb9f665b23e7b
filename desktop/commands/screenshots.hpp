#pragma once
// The local screenshot store's names: scopes, owners, trades, file names and
// ids, all read back from the folder tree (the store keeps no index).
//
//   <journal>/Live/<account>/<trade>/<kind>-<n>.<ext>
//   <journal>/Backtest/<uuid>/<trade>/<kind>-<n>.<ext>
//   id: live/<account>/<trade>/<file>, backtest/<uuid>/<trade>/<file>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"

namespace vantorix_desktop {

inline constexpr std::size_t kShotMaxBytes = 8'388'608;
inline constexpr std::size_t kShotsPerTrade = 12;

struct LiveScope {
  int64_t account = 0;
  bool operator==(const LiveScope&) const = default;
};
struct BacktestScope {
  std::string id;  // lower case
  bool operator==(const BacktestScope&) const = default;
};
using ShotScope = std::variant<LiveScope, BacktestScope>;

// 1 to 19 ASCII digits, a signed 64-bit value of at least 1.
std::optional<int64_t> parse_positive_id(std::string_view text);
// A decimal signed 64-bit integer with an optional leading "+" or "-".
std::optional<int64_t> parse_signed_decimal(std::string_view text);

// "live" with a positive account, or "backtest" with a UUID text; else
// "Unknown MT5 account", "Unknown backtest" or "Unknown screenshot scope".
mt5_bridge_core::Result<ShotScope> parse_shot_scope(std::string_view scope, std::string_view owner);
std::filesystem::path shot_scope_dir(const std::filesystem::path& journal, const ShotScope& scope);

struct ShotFileName {
  std::string kind;
  int64_t created_ms = 0;
  std::string_view mime;
};
// kind "-" 1..16 digits "." png|jpg|webp, exactly.
std::optional<ShotFileName> parse_shot_file_name(std::string_view name);

struct ShotId {
  ShotScope scope;
  int64_t trade = 0;
  std::string file_name;
};
std::optional<ShotId> parse_shot_id(std::string_view id);
// The file an id names, or "Unknown screenshot".
mt5_bridge_core::Result<std::filesystem::path> resolve_shot_id(const std::filesystem::path& journal,
                                                               std::string_view id);

// "png", "jpg" or "webp" by the leading bytes; nothing for anything else.
std::optional<std::string_view> sniff_image_extension(std::string_view bytes);

struct JournalShot {
  std::string id;
  int64_t account = 0;  // 0 for a backtest
  int64_t position_id = 0;
  std::string kind;
  std::string mime;
  uint64_t size = 0;
  int64_t created_ms = 0;
};
// {"id","account","positionId","kind","mime","size","createdMs"}
std::string to_json(const JournalShot& shot);
std::string to_json(const std::vector<JournalShot>& shots);

std::optional<JournalShot> shot_from_file(const ShotScope& scope, int64_t trade, const std::filesystem::path& file);
// Sorted by createdMs, then id.
std::vector<JournalShot> list_trade_shots(const ShotScope& scope, int64_t trade, const std::filesystem::path& folder);
std::vector<JournalShot> collect_journal_shot_files(const ShotScope& scope, const std::filesystem::path& journal);

struct ShotSave {
  ShotScope scope;
  int64_t trade = 0;
  std::string kind;
  std::string image;
  int64_t created_ms = 0;
};
// The blocking part of a save: checks, the trade folder, the limit, the new
// file under a name no other save holds, and only then the older files of
// the same kind ("entry" and "exit") removed.
mt5_bridge_core::Result<JournalShot> save_journal_shot(const std::filesystem::path& journal, const ShotSave& save);

mt5_bridge_core::Result<std::vector<JournalShot>> list_journal_shots(const std::filesystem::path& journal,
                                                                     std::string_view scope,
                                                                     const std::optional<std::string>& owner);
mt5_bridge_core::Result<std::string> read_journal_shot(const std::filesystem::path& journal, std::string_view id);
mt5_bridge_core::Status delete_journal_shot(const std::filesystem::path& journal, std::string_view id);

}  // namespace vantorix_desktop
