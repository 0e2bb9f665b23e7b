// The front end's small synchronous uses of the desktop: AI provider keys in
// the credential store, notifications, the picture folders and Telegram
// links handed to the desktop's opener, and a copy of the carried Expert
// Advisor for installing it by hand. None of them logs.
#include "commands/integration.hpp"

#include <system_error>

#include "app/config.hpp"
#include "commands/command_support.hpp"
#include "commands/dispatcher.hpp"
#include "commands/user_files.hpp"
#include "mt5_bridge_core/base/text.hpp"
#include "setup/carried_ea.hpp"

namespace vantorix_desktop {

namespace fs = std::filesystem;
namespace core = mt5_bridge_core;
using core::err;

// The match is exact and case-sensitive, so "OpenAI" is refused. Since the name is checked before
// it is formatted, only three entry names can arise, for instance "ai-key-google", and the page
// cannot reach other entries of the application.
core::Result<core::CredentialEntry> ai_key_entry(std::string_view provider) {
  if (provider != "google" && provider != "openai" && provider != "anthropic")
    return err(fmt::format("unknown AI provider: {}", provider));
  return core::CredentialEntry{std::string(kAppIdentifier), fmt::format("ai-key-{}", provider)};
}

// The limit applies after trimming: 512 bytes of key with a space at each end pass, 513 bytes of
// key do not. White space inside the key is kept.
std::optional<std::string> usable_ai_key(std::string_view key) {
  const std::string_view trimmed = core::trim_unicode_whitespace(key);
  if (trimmed.empty() || trimmed.size() > kAiKeyMaxBytes) return std::nullopt;
  // The trimmed view points into the caller's text, so the result is a copy of its own.
  return std::string(trimmed);
}

// The prefix is 13 bytes, which with 200 more makes the limit of 213. The bare prefix is refused
// because at least one byte must follow it.
bool is_telegram_link(std::string_view url) {
  if (!url.starts_with(kTelegramLinkPrefix) || url.size() <= kTelegramLinkPrefix.size() ||
      url.size() > kTelegramLinkMaxBytes)
    return false;
  // Only the part after the prefix is checked, since the prefix itself holds a colon and a dot. A
  // tail of "bot?start=ab_1" passes, while "a.b", "a%20b" and any byte outside ASCII fail.
  for (char c : url.substr(kTelegramLinkPrefix.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == '=' || c == '?' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

CommandResult ai_key_get(CommandRequest& request) {
  auto provider = request.args().text("provider");
  if (!provider) return std::move(provider).take_error();
  auto entry = ai_key_entry(*provider);
  if (!entry) return std::move(entry).take_error();
  auto stored = request.app->credentials.read(*entry);
  if (!stored) return std::move(stored).take_error();
  // No stored key is a normal answer, null, which the page can tell apart from a failure of the
  // credential store.
  if (!*stored) return Reply::null();
  return string_reply(**stored);
}

CommandResult ai_key_set(CommandRequest& request) {
  auto args = request.args();
  auto provider = args.text("provider");
  if (!provider) return std::move(provider).take_error();
  auto key = args.text("key");
  if (!key) return std::move(key).take_error();
  // The key is checked before the provider.
  auto usable = usable_ai_key(*key);
  // With both arguments wrong, the page therefore sees this message and not the one about the
  // provider.
  if (!usable) return err("enter a valid API key");
  auto entry = ai_key_entry(*provider);
  if (!entry) return std::move(entry).take_error();
  // The trimmed key is what gets stored, so a later ai_key_get may return less than the page sent.
  auto written = request.app->credentials.write(*entry, *usable);
  if (!written) return std::move(written).take_error();
  return Reply::null();
}

CommandResult ai_key_delete(CommandRequest& request) {
  auto provider = request.args().text("provider");
  if (!provider) return std::move(provider).take_error();
  auto entry = ai_key_entry(*provider);
  if (!entry) return std::move(entry).take_error();
  auto removed = request.app->credentials.remove(*entry);
  if (!removed) return std::move(removed).take_error();
  return Reply::null();
}

// Both texts are read before the shell is called, so a missing body shows no half-filled
// notification.
CommandResult notify_os(CommandRequest& request) {
  auto args = request.args();
  auto title = args.text("title");
  if (!title) return std::move(title).take_error();
  auto body = args.text("body");
  if (!body) return std::move(body).take_error();
  auto shown = request.app->shell.notify(*title, *body);
  if (!shown) return std::move(shown).take_error();
  return Reply::null();
}

// Creates the folder with its parents and hands it to the desktop's opener.
CommandResult open_in_file_manager(Shell& shell, const fs::path& folder) {
  std::error_code ec;
  // An existing folder makes this call return false without setting the error code, so the code is
  // tested and not the return value.
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  auto opened = shell.open_with_desktop(folder.string());
  if (!opened) return std::move(opened).take_error();
  return Reply::null();
}

CommandResult open_snapshot_folder(CommandRequest& request) {
  auto folder = user_files_dir();
  if (!folder) return std::move(folder).take_error();
  return open_in_file_manager(request.app->shell, *folder);
}

CommandResult open_journal_folder(CommandRequest& request) {
  auto folder = journal_dir();
  if (!folder) return std::move(folder).take_error();
  return open_in_file_manager(request.app->shell, *folder);
}

CommandResult open_telegram_link(CommandRequest& request) {
  auto url = request.args().text("url");
  if (!url) return std::move(url).take_error();
  // The opener takes whatever string it is given, so this test must stay ahead of it: it keeps the
  // page from opening other addresses, files or programs through this command.
  if (!is_telegram_link(*url)) return err("Not a Telegram link");
  auto opened = request.app->shell.open_with_desktop(*url);
  if (!opened) return std::move(opened).take_error();
  return Reply::null();
}

// Tries the download folder, then the home folder, and gives up only when neither is known. The
// reply is the full path written, so the page can show where the file went.
CommandResult save_bridge_ea(CommandRequest&) {
  std::optional<fs::path> folder = user_folder(kDownloadKey);
  if (!folder) folder = home_folder();
  if (!folder) return err(std::string(kUnknownPath));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return err(ec.message());
  // Looked at after the folder is made, so a build that carries no Expert Advisor may still create
  // the folder, but writes no file.
  const CarriedEa ea = carried_ea();
  if (!ea.present) return err(fmt::format("Could not save ZeziziVE: {}", kNoCarriedEaMessage));
  const fs::path file = *folder / kBridgeEaFileName;
  // The view carries its length, so zero bytes within the binary do not cut the file short.
  auto written = write_file_replacing(
      file, std::string_view(reinterpret_cast<const char*>(ea.bytes.data()), ea.bytes.size()));
  if (!written) return err(fmt::format("Could not save ZeziziVE: {}", written.error()));
  return string_reply(file.string());
}

// The second slot is filled and the third is null, so these bodies run on the main thread and hold
// it until they return. Work that may take long belongs in an asynchronous command.
const CommandGroup kIntegrationCommands{{
    {"notify_os", &notify_os, nullptr},
    {"ai_key_get", &ai_key_get, nullptr},
    {"ai_key_set", &ai_key_set, nullptr},
    {"ai_key_delete", &ai_key_delete, nullptr},
    {"open_telegram_link", &open_telegram_link, nullptr},
    {"save_bridge_ea", &save_bridge_ea, nullptr},
    {"open_snapshot_folder", &open_snapshot_folder, nullptr},
    {"open_journal_folder", &open_journal_folder, nullptr},
}};

}  // namespace

}  // namespace vantorix_desktop
