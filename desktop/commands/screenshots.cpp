// The local screenshot store: trade screenshots kept as image files in the
// journal folder, listed, read and deleted by their ids. The folder tree is
// the whole state; every record is read back from names and file lengths.
#include "commands/screenshots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

#include "commands/command_support.hpp"
#include "commands/dispatcher.hpp"
#include "commands/user_files.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "setup/text.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
namespace core = mt5_bridge_core;
namespace json = mt5_bridge_core::json;
using core::err;
using core::Result;
using core::Status;

namespace {

// Empty text fails, so a caller that gets true has at least one character to convert.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Goes through uint64_t so that text just above the signed range is seen as too large:
// "9223372036854775808" parses as v, exceeds INT64_MAX and gives nothing. The end pointer check
// refuses text that from_chars read only in part.
std::optional<int64_t> parse_digits(std::string_view digits) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size() || v > uint64_t(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return static_cast<int64_t>(v);
}

// The words appear in ids and in requests and are matched exactly. The folder names are used only
// on disk, so a change to one pair leaves the other as it is, while existing files and ids keep
// the old spelling.
constexpr std::string_view kLiveWord = "live", kBacktestWord = "backtest";
constexpr std::string_view kLiveFolder = "Live", kBacktestFolder = "Backtest";

std::string_view scope_word(const ShotScope& scope) {
  return std::holds_alternative<LiveScope>(scope) ? kLiveWord : kBacktestWord;
}
// The owner part of both the id and the path comes from here, which keeps the two in step.
std::string owner_text(const ShotScope& scope) {
  if (const auto* live = std::get_if<LiveScope>(&scope)) return std::to_string(live->account);
  return std::get<BacktestScope>(scope).id;
}

}  // namespace

std::optional<int64_t> parse_positive_id(std::string_view text) {
  // INT64_MAX has 19 digits, so longer text is refused before it is converted. Leading zeros are
  // accepted within that length: "007" gives 7.
  if (text.size() > 19 || !all_digits(text)) return std::nullopt;
  auto v = parse_digits(text);
  if (!v || *v < 1) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // With the sign taken off, a lone "-" leaves empty text and "--5" leaves "-5"; both are refused
  // here.
  if (!all_digits(text)) return std::nullopt;
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  constexpr uint64_t kMax = uint64_t(std::numeric_limits<int64_t>::max());
  if (!negative) {
    if (v > kMax) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (v > kMax + 1) return std::nullopt;
  // 9223372036854775808 does not fit in int64_t, so it can't be cast and then negated; that one
  // magnitude is answered with the minimum directly. Every smaller one, such as 5 for "-5", is
  // negated after the cast.
  return v == kMax + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

Result<ShotScope> parse_shot_scope(std::string_view scope, std::string_view owner) {
  if (scope == kBacktestWord) {
    // Only hex digits and dashes at the four fixed places get through, so the owner holds no slash
    // or dot when shot_scope_dir turns it into a folder name. The UUID's version and variant
    // digits are not looked at.
    bool ok = owner.size() == 36;
    for (std::size_t i = 0; ok && i < owner.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      ok = dash_place ? owner[i] == '-' : is_hex(owner[i]);
    }
    if (!ok) return err("Unknown backtest");
    std::string id(owner);
    // Upper and lower case spellings of one UUID must lead to the same folder and compare equal as
    // scopes, so the text is folded before it is kept.
    for (char& c : id)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return ShotScope{BacktestScope{std::move(id)}};
  }
  if (scope == kLiveWord) {
    auto account = parse_positive_id(owner);
    if (!account) return err("Unknown MT5 account");
    return ShotScope{LiveScope{*account}};
  }
  return err("Unknown screenshot scope");
}

// Builds the path from the parsed scope and touches no file; the folder may not exist yet.
fs::path shot_scope_dir(const fs::path& journal, const ShotScope& scope) {
  return journal / (std::holds_alternative<LiveScope>(scope) ? kLiveFolder : kBacktestFolder) / owner_text(scope);
}

std::optional<ShotFileName> parse_shot_file_name(std::string_view name) {
  // The first dot ends the stem, so "entry-5.old.png" has the extension "old.png" and is refused
  // below.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view stem = name.substr(0, dot), ext = name.substr(dot + 1);
  // The first dash ends the kind, so "entry--5.png" leaves "-5" as the number, which all_digits
  // refuses.
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view kind = stem.substr(0, dash), number = stem.substr(dash + 1);
  if (kind != "entry" && kind != "exit" && kind != "manual") return std::nullopt;
  // Sixteen digits fit in int64_t, so parse_digits has a value whenever the return below
  // dereferences it. Raising the limit past 18 would break that.
  if (number.size() > 16 || !all_digits(number)) return std::nullopt;
  // Points at a string literal in each branch, so the returned view stays valid after the name is
  // gone.
  std::string_view mime;
  if (ext == "png") mime = "image/png";
  else if (ext == "jpg") mime = "image/jpeg";
  else if (ext == "webp") mime = "image/webp";
  else return std::nullopt;
  return ShotFileName{std::string(kind), *parse_digits(number), mime};
}

// Accepts exactly what shot_from_file writes as an id. "live/7/12/entry-100.png" splits into scope
// "live", owner "7", trade 12 and the file name.
std::optional<ShotId> parse_shot_id(std::string_view id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = id.find('/', start);
    // Empty pieces are kept, so a stray slash is never skipped over: "live/7/12/" has four parts,
    // the last of them empty, and fails as a file name.
    parts.push_back(id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 4) return std::nullopt;
  auto scope = parse_shot_scope(parts[0], parts[1]);
  if (!scope) return std::nullopt;
  auto trade = parse_positive_id(parts[2]);
  // The file name is only checked, then kept as written: "entry-007.png" must still name that
  // file, not "entry-7.png".
  if (!trade || !parse_shot_file_name(parts[3])) return std::nullopt;
  return ShotId{std::move(*scope), *trade, std::string(parts[3])};
}

Result<fs::path> resolve_shot_id(const fs::path& journal, std::string_view id) {
  auto parsed = parse_shot_id(id);
  if (!parsed) return err("Unknown screenshot");
  // The path is put together from the parsed parts, not from the id's text. Numbers are printed
  // again, so an id with "007" as its trade leads to the folder "7".
  return shot_scope_dir(journal, parsed->scope) / std::to_string(parsed->trade) / parsed->file_name;
}

std::optional<std::string_view> sniff_image_extension(std::string_view b) {
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "jpg";
  // A WebP file has "RIFF", four bytes of length, then "WEBP" at offset 8. The size test comes
  // first because substr throws when its start lies beyond the end.
  if (b.size() >= 13 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return std::nullopt;
}

namespace {

// Both to_json overloads write through here, so a saved screenshot and a listed one have the same
// fields.
void write_shot(json::Writer& w, const JournalShot& s) {
  w.begin_object()
      .field("id", s.id)
      .field("account", s.account)
      .field("positionId", s.position_id)
      .field("kind", s.kind)
      .field("mime", s.mime)
      .field("size", s.size)
      .field("createdMs", s.created_ms)
      .end_object();
}

}  // namespace

std::string to_json(const JournalShot& shot) {
  json::Writer w;
  write_shot(w, shot);
  return w.take();
}

std::string to_json(const std::vector<JournalShot>& shots) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : shots) write_shot(w, s);
  w.end_array();
  return w.take();
}

// Turns one folder entry into a record, or nothing when it is not a screenshot. The scope and
// trade are taken from the caller and not checked against the path.
std::optional<JournalShot> shot_from_file(const ShotScope& scope, int64_t trade, const fs::path& file) {
  const std::string name = file.filename().string();
  auto parsed = parse_shot_file_name(name);
  if (!parsed) return std::nullopt;
  // Only a regular file of its own is a screenshot: a symbolic link could
  // hand out any file of ours, a FIFO would hold the reader.
  std::error_code ec;
  // symlink_status describes the entry itself; status would follow a link and report its target as
  // a regular file.
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  JournalShot shot;
  // Uses the real file name, so parse_shot_id and resolve_shot_id can lead back to this file. Live
  // account 7, trade 12 and "exit-100.png" give "live/7/12/exit-100.png".
  shot.id = fmt::format("{}/{}/{}/{}", scope_word(scope), owner_text(scope), trade, name);
  if (const auto* live = std::get_if<LiveScope>(&scope)) shot.account = live->account;
  shot.position_id = trade;
  shot.kind = parsed->kind;
  shot.mime = std::string(parsed->mime);
  shot.size = size;
  shot.created_ms = parsed->created_ms;
  return shot;
}

// A folder that is missing or can't be opened gives an empty list, not an error. If reading fails
// midway, the entries found so far are returned.
std::vector<JournalShot> list_trade_shots(const ShotScope& scope, int64_t trade, const fs::path& folder) {
  std::vector<JournalShot> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (auto shot = shot_from_file(scope, trade, it->path())) out.push_back(std::move(*shot));
  }
  // Directory order is unspecified, so the list is sorted. At equal times the id decides as text:
  // "entry-100.png" comes before "exit-100.png".
  std::stable_sort(out.begin(), out.end(), [](const JournalShot& a, const JournalShot& b) {
    if (a.created_ms != b.created_ms) return a.created_ms < b.created_ms;
    return a.id < b.id;
  });
  return out;
}

// Walks the trade folders of one scope and skips names that are not positive numbers. The order
// holds within a trade only; the trades themselves follow in directory order.
std::vector<JournalShot> collect_journal_shot_files(const ShotScope& scope, const fs::path& journal) {
  std::vector<JournalShot> out;
  std::error_code ec;
  fs::directory_iterator it(shot_scope_dir(journal, scope), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto trade = parse_positive_id(it->path().filename().string());
    if (!trade) continue;
    auto shots = list_trade_shots(scope, *trade, it->path());
    out.insert(out.end(), std::make_move_iterator(shots.begin()), std::make_move_iterator(shots.end()));
  }
  return out;
}

// Every check on the request runs before the folder is created, so a refused kind or image leaves
// nothing on disk.
Result<JournalShot> save_journal_shot(const fs::path& journal, const ShotSave& save) {
  if (save.trade < 1) return err("Unknown trade");
  const bool replaces = save.kind == "entry" || save.kind == "exit";
  if (!replaces && save.kind != "manual") return err(fmt::format("Unknown screenshot kind: {}", save.kind));
  if (save.image.empty() || save.image.size() > kShotMaxBytes) return err("The screenshot is too large");
  // The extension follows from the bytes, and parse_shot_file_name later derives the mime type
  // from that extension, so nothing the caller declares about the type is used.
  auto ext = sniff_image_extension(save.image);
  if (!ext) return err("Not a PNG, JPEG or WebP image");

  const fs::path folder = shot_scope_dir(journal, save.scope) / std::to_string(save.trade);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("Could not create {}: {}", folder.string(), ec.message()));

  // The older screenshot of a replaced kind is counted out, and removed
  // only once the new one is on disk: a save that fails keeps it.
  const auto existing = list_trade_shots(save.scope, save.trade, folder);
  std::vector<std::string> replaced;
  std::size_t count = 0;
  for (const auto& shot : existing) {
    // The file name is the id's last part, cut out here so that it can be joined to the folder
    // again for removal.
    if (replaces && shot.kind == save.kind) replaced.push_back(shot.id.substr(shot.id.rfind('/') + 1));
    else ++count;
  }
  // With 11 manual screenshots and one entry, a new entry counts 11 and passes, since the old
  // entry is to go; a new manual one counts 12 and is refused.
  if (count >= kShotsPerTrade) return err(fmt::format("{} screenshots is the most per trade", kShotsPerTrade));

  // O_EXCL takes a name no other save holds; a taken one moves on to n + 1.
  int64_t n = save.created_ms < 1 ? 0 : save.created_ms;
  fs::path file;
  int fd = -1;
  // If "manual-100.png" is taken, "manual-101.png" is tried next, and the record then reports 101
  // as its time. The extension is part of the name, so "manual-100.jpg" does not stand in the way.
  for (;;) {
    file = folder / fmt::format("{}-{}.{}", save.kind, n, *ext);
    fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    // Only a taken name is worth another try; other errors would repeat. The test on n keeps the
    // increment below from overflowing.
    if (errno != EEXIST || n == std::numeric_limits<int64_t>::max())
      return err(fmt::format("Could not save the screenshot: {}", os_error_text(errno)));
    ++n;
  }
  Status written = write_whole_file(fd, save.image);
  // close runs whether or not the write succeeded, so the descriptor is not leaked. Its error
  // counts too, as some file systems report a failed write only then, but it does not hide an
  // earlier one.
  if (::close(fd) != 0 && written) written = err(os_error_text(errno));
  if (!written) {
    ::unlink(file.c_str());
    return err(fmt::format("Could not save the screenshot: {}", written.error()));
  }
  // The answer is read back from the file, so it matches what the listing will show, with the size
  // taken from the disk.
  auto shot = shot_from_file(save.scope, save.trade, file);
  if (!shot) {
    // A name the store cannot read back (more than 16 digits) would be a
    // file nobody sees; it goes again.
    ::unlink(file.c_str());
    return err("Could not save the screenshot");
  }
  // The new file can't be among these: O_EXCL would not have given it a name that already existed.
  // A failed removal does not undo the save; the old file stays listed and is tried again at the
  // next save of its kind.
  for (const auto& name : replaced) {
    std::error_code ignored;
    fs::remove(folder / name, ignored);
  }
  return std::move(*shot);
}

Result<std::vector<JournalShot>> list_journal_shots(const fs::path& journal, std::string_view scope,
                                                    const std::optional<std::string>& owner) {
  // With an owner, one account or one backtest is listed. Without one, only "live" is accepted and
  // all account folders are walked.
  if (owner) {
    auto parsed = parse_shot_scope(scope, *owner);
    if (!parsed) return std::move(parsed).take_error();
    return collect_journal_shot_files(*parsed, journal);
  }
  if (scope != kLiveWord) return err("Choose a backtest");
  std::vector<JournalShot> out;
  std::error_code ec;
  fs::directory_iterator it(journal / kLiveFolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto account = parse_positive_id(it->path().filename().string());
    if (!account) continue;
    // Accounts follow each other in directory order; there is no sort across the whole result.
    auto shots = collect_journal_shot_files(LiveScope{*account}, journal);
    out.insert(out.end(), std::make_move_iterator(shots.begin()), std::make_move_iterator(shots.end()));
  }
  return out;
}

Result<std::string> read_journal_shot(const fs::path& journal, std::string_view id) {
  auto file = resolve_shot_id(journal, id);
  if (!file) return std::move(file).take_error();
  // The listing's rule holds here too: a link, a FIFO or a file larger than
  // any screenshot we store is not one.
  auto bytes = text::read_file_bytes(*file, kShotMaxBytes, text::Links::Refuse);
  // Whatever stopped the read, the caller gets this one text.
  if (!bytes) return err("This screenshot is no longer on this computer");
  return std::move(*bytes);
}

Status delete_journal_shot(const fs::path& journal, std::string_view id) {
  auto file = resolve_shot_id(journal, id);
  if (!file) return std::move(file).take_error();
  // A file that is already gone counts as deleted, so deleting the same id twice succeeds. unlink
  // removes a symbolic link itself and leaves its target.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT)
    return err(fmt::format("Could not delete the screenshot: {}", os_error_text(errno)));
  const fs::path trade_folder = file->parent_path();
  // rmdir removes only an empty folder, so it fails harmlessly while other files remain, and the
  // result is ignored. The owner's folder is tried only once the trade folder is gone; the Live or
  // Backtest folder above it stays.
  if (::rmdir(trade_folder.c_str()) == 0) ::rmdir(trade_folder.parent_path().c_str());
  return core::ok_status();
}

namespace {

namespace asio = boost::asio;

int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A clock set before 1970 gives 0 instead of a negative time.
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

// The request is taken by value so that it lives in the coroutine's frame; the headers reference
// and the raw pointer into it stay valid across the co_await.
asio::awaitable<CommandResult> journal_shot_save(CommandRequest request) {
  const auto* raw = std::get_if<core::RawPayload>(&request.inv.body);
  if (!raw) co_return err("Expected image bytes");
  const Headers& headers = request.inv.headers;
  MT5_CO_TRY_ASSIGN(ShotScope scope, parse_shot_scope(header_str(headers, "x-scope"), header_str(headers, "x-owner")));
  // Zero and negative numbers parse here and are refused by save_journal_shot with the same text.
  auto trade = parse_signed_decimal(header_str(headers, "x-position"));
  if (!trade) co_return err("Unknown trade");
  std::string kind = header_str(headers, "x-kind");
  int64_t created = 0;
  // header_str also gives empty text for a value with bytes it does not accept, so such a time is
  // replaced by the current one as well.
  if (const std::string text = header_str(headers, "x-created"); text.empty()) {
    created = now_ms();
  } else {
    auto parsed = parse_signed_decimal(text);
    if (!parsed) co_return err("Invalid time");
    created = *parsed;
  }
  MT5_CO_TRY_ASSIGN(fs::path journal, journal_dir());
  ShotSave save{std::move(scope), *trade, std::move(kind), raw->bytes, created};
  // The job owns the folder and the image, so it needs nothing from the request while it runs.
  auto job = [journal = std::move(journal), save = std::move(save)] { return save_journal_shot(journal, save); };
  MT5_CO_TRY_ASSIGN(auto saved, co_await run_blocking(request.app->runtime, std::move(job)));
  co_return Reply::json_text(to_json(saved));
}

asio::awaitable<CommandResult> journal_shot_list(CommandRequest request) {
  auto args = request.args();
  MT5_CO_TRY_ASSIGN(std::string scope, args.text("scope"));
  MT5_CO_TRY_ASSIGN(std::optional<std::string> owner, args.optional_text("owner"));
  MT5_CO_TRY_ASSIGN(fs::path journal, journal_dir());
  // The owner stays optional on its way into the job, because list_journal_shots treats a missing
  // owner differently from an empty one.
  const auto job = [journal = std::move(journal), scope = std::move(scope), owner = std::move(owner)] {
    return list_journal_shots(journal, scope, owner);
  };
  MT5_CO_TRY_ASSIGN(auto listed, co_await run_blocking(request.app->runtime, job));
  co_return Reply::json_text(to_json(listed));
}

asio::awaitable<CommandResult> journal_shot_read(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(std::string id, request.args().text("id"));
  MT5_CO_TRY_ASSIGN(fs::path journal, journal_dir());
  const auto job = [journal = std::move(journal), id = std::move(id)] { return read_journal_shot(journal, id); };
  MT5_CO_TRY_ASSIGN(auto bytes, co_await run_blocking(request.app->runtime, job));
  co_return Reply::bytes(std::move(bytes));
}

asio::awaitable<CommandResult> journal_shot_delete(CommandRequest request) {
  MT5_CO_TRY_ASSIGN(std::string id, request.args().text("id"));
  MT5_CO_TRY_ASSIGN(fs::path journal, journal_dir());
  const auto job = [journal = std::move(journal), id = std::move(id)] { return delete_journal_shot(journal, id); };
  MT5_CO_TRY(co_await run_blocking(request.app->runtime, job));
  co_return Reply::null();
}

// These handlers are coroutines and fill the last slot, leaving the plain function slot null;
// save_snapshot does the reverse.
const CommandGroup kScreenshotCommands{{
    {"journal_shot_save", nullptr, &journal_shot_save},
    {"journal_shot_list", nullptr, &journal_shot_list},
    {"journal_shot_read", nullptr, &journal_shot_read},
    {"journal_shot_delete", nullptr, &journal_shot_delete},
}};

}  // namespace

}  // namespace vantorix_desktop
