// AI keys, notifications, the folders and Telegram links handed to the
// opener, and the carried Expert Advisor's copy, through the headless
// application; the link and key rules as tables.
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "commands/integration.hpp"
#include "setup/carried_ea.hpp"

namespace {

using namespace command_test;
using namespace vantorix_desktop;

// The accepted rows show which characters may follow the host, among them ?, =, -, _ and /. The
// refused rows depart from them in one respect each: length, empty remainder, scheme, host, case
// of the host, or a single character that is not allowed.
TEST(TelegramLink, OnlyTheShortLinkHostWithItsCharactersAndLengthIsALink) {
  const std::string prefix = "https://t.me/";
  struct Case {
    std::string url;
    bool link;
  };
  // The prefix has 13 bytes, so 200 more make 213, the longest link accepted; with 201 it is 214
  // and refused.
  const Case cases[] = {
      {prefix + "vantorix_bot?start=abc-1/2", true},
      {prefix + std::string(200, 'a'), true},  // 213 bytes in all
      {prefix + std::string(201, 'a'), false},
      {prefix, false},
      {"http://t.me/vantorix", false},
      {"https://t.me.example/vantorix", false},
      {"https://T.me/vantorix", false},
      {prefix + "a b", false},
      {prefix + "a#b", false},
      {prefix + "a.b", false},
      {prefix + "caf\xC3\xA9", false},
      {prefix + "a%20", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_telegram_link(c.url), c.link) << c.url;
}

TEST(AiKey, KeysAreTrimmedAndTheirBytesCounted) {
  EXPECT_EQ(usable_ai_key("  sk-1\n\t"), "sk-1");
  EXPECT_EQ(usable_ai_key("\u3000sk-2\u00A0"), "sk-2");  // Unicode blanks too
  // 514 bytes go in and 512 remain, so the blanks have to be trimmed before the length is checked.
  EXPECT_EQ(usable_ai_key(" " + std::string(512, 'k') + " "), std::string(512, 'k'));
  EXPECT_FALSE(usable_ai_key(std::string(513, 'k')));
  // The last character takes two bytes in UTF-8: 510 + 2 = 512 is accepted, while 511 + 2 = 513 is
  // refused although it is only 512 characters.
  EXPECT_TRUE(usable_ai_key(std::string(510, 'k') + "\xC3\xA9"));  // 512 bytes
  EXPECT_FALSE(usable_ai_key(std::string(511, 'k') + "\xC3\xA9"));
  // Trimming leaves nothing here, and an empty key is no key.
  EXPECT_FALSE(usable_ai_key(" \n "));
}

TEST(IntegrationCommands, AiKeysLiveInTheCredentialStoreUnderTheirProvider) {
  Headless app(isolated());
  // A provider without a key answers null as a success, so the caller need not tell a failure from
  // a key not yet entered.
  EXPECT_EQ(app.invoke(1, "ai_key_get", R"({"provider":"openai"})"), ok(1, "null"));
  // The \n stands in a raw string and is thus a JSON escape, which reaches the command as a real
  // line break. The next call shows that the trimmed key was stored.
  EXPECT_EQ(app.invoke(2, "ai_key_set", R"({"provider":"openai","key":"  sk-live-1 \n"})"), ok(2, "null"));
  EXPECT_EQ(app.invoke(3, "ai_key_get", R"({"provider":"openai"})"), ok(3, R"("sk-live-1")"));
  EXPECT_EQ(app.invoke(4, "ai_key_get", R"({"provider":"google"})"), ok(4, "null"));
  EXPECT_EQ(app.invoke(5, "ai_key_delete", R"({"provider":"openai"})"), ok(5, "null"));
  EXPECT_EQ(app.invoke(6, "ai_key_get", R"({"provider":"openai"})"), ok(6, "null"));
  // Deleting a key that was never set succeeds, so a delete may be repeated.
  EXPECT_EQ(app.invoke(7, "ai_key_delete", R"({"provider":"anthropic"})"), ok(7, "null"));

  const std::string k512(512, 'k');
  EXPECT_EQ(app.invoke(8, "ai_key_set", R"({"provider":"anthropic","key":")" + k512 + R"("})"), ok(8, "null"));
  EXPECT_EQ(app.invoke(9, "ai_key_get", R"({"provider":"anthropic"})"), ok(9, json_string(k512)));
  // The added k makes 513 bytes, one past the limit.
  EXPECT_EQ(app.invoke(10, "ai_key_set", R"({"provider":"anthropic","key":")" + k512 + R"(k"})"),
            failure(10, "enter a valid API key"));
  // The key is checked before the provider.
  EXPECT_EQ(app.invoke(11, "ai_key_set", R"({"provider":"mistral","key":"  "})"),
            failure(11, "enter a valid API key"));
  // Provider names are matched exactly: neither a different case nor a trailing blank is forgiven,
  // and the failure repeats the name as it was given.
  EXPECT_EQ(app.invoke(12, "ai_key_set", R"({"provider":"OpenAI","key":"sk"})"),
            failure(12, "unknown AI provider: OpenAI"));
  EXPECT_EQ(app.invoke(13, "ai_key_get", R"({"provider":"openai "})"),
            failure(13, "unknown AI provider: openai "));
  EXPECT_EQ(app.invoke(14, "ai_key_delete", R"({})"),
            failure(14, "invalid args `provider` for command `ai_key_delete`: command ai_key_delete missing "
                        "required key provider"));
}

TEST(IntegrationCommands, NotificationsAndLinksGoToTheDesktopAsTheyWereGiven) {
  Headless app(isolated());
  app.send(R"({"id":1,"cmd":"notify_os","args":{"title":"Risk Guard","body":""}})");
  // The whole message is compared as text, so the empty body has to be passed on as an empty
  // string and not left out.
  EXPECT_TRUE(app.wait_for([](const json::Value& m) {
    return json::to_string(m) == R"({"notify":{"title":"Risk Guard","body":""}})";
  }));
  EXPECT_EQ(app.reply(1), ok(1, "null"));

  app.send(R"({"id":2,"cmd":"open_telegram_link","args":{"url":"https://t.me/vantorix_bot?start=a1"}})");
  EXPECT_TRUE(app.wait_for([](const json::Value& m) {
    return json::to_string(m) == R"({"open":"https://t.me/vantorix_bot?start=a1"})";
  }));
  EXPECT_EQ(app.reply(2), ok(2, "null"));
  // The link rule is applied by the command itself, so another address is answered with a failure.
  EXPECT_EQ(app.invoke(3, "open_telegram_link", R"({"url":"https://example.com/"})"),
            failure(3, "Not a Telegram link"));
}

TEST(IntegrationCommands, TheFoldersAreCreatedThenOpened) {
  Headless app(isolated());
  // No pictures folder has been configured yet, so there is no path to open.
  EXPECT_EQ(app.invoke(1, "open_snapshot_folder"), failure(1, "unknown path"));
  // The file is written while the program is already running. The next call succeeds only if the
  // folders are looked up for each command and not remembered from the start.
  write_user_dirs(app.home(), "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  const fs::path journal = app.home() / "Bilder" / "Vantorix" / "Journal";
  app.send(R"({"id":2,"cmd":"open_journal_folder"})");
  EXPECT_TRUE(app.wait_for([&](const json::Value& m) {
    return json::to_string(m) == "{\"open\":" + json_string(journal.string()) + "}";
  }));
  EXPECT_EQ(app.reply(2), ok(2, "null"));
  // The test makes neither this folder nor its parents, so the command must have created the whole
  // chain.
  EXPECT_TRUE(fs::is_directory(journal));
  app.send(R"({"id":3,"cmd":"open_snapshot_folder"})");
  EXPECT_TRUE(app.wait_for([&](const json::Value& m) {
    // The snapshot folder is the journal's parent, Bilder/Vantorix.
    return json::to_string(m) == "{\"open\":" + json_string(journal.parent_path().string()) + "}";
  }));
  EXPECT_EQ(app.reply(3), ok(3, "null"));
}

TEST(IntegrationCommands, TheExpertAdvisorGoesToDownloadsElseHome) {
  Headless app(isolated());
  const CarriedEa ea = carried_ea();
  // Whether an Expert Advisor is carried depends on the build, so both outcomes are covered:
  // without one the command must answer its message, and no file is looked for.
  const auto expect_saved_in = [&](int id, const fs::path& folder) {
    auto r = app.invoke(id, "save_bridge_ea");
    if (!ea.present) {
      EXPECT_EQ(r, failure(id, "Could not save ZeziziVE: " + std::string(kNoCarriedEaMessage)));
      return;
    }
    EXPECT_EQ(r, ok(id, json_string((folder / "ZeziziVE.ex5").string())));
    // The length is given explicitly because the file is binary, and a zero byte would otherwise
    // end the string early.
    EXPECT_EQ(file_text(folder / "ZeziziVE.ex5"),
              std::string(reinterpret_cast<const char*>(ea.bytes.data()), ea.bytes.size()));
  };
  // No download folder is configured at this point, so the home folder is the fallback.
  expect_saved_in(1, app.home());
  // Downloads/new does not exist yet, so the save also has to create nested folders.
  write_user_dirs(app.home(), "XDG_DOWNLOAD_DIR=\"$HOME/Downloads/new\"\n");
  expect_saved_in(2, app.home() / "Downloads" / "new");
  expect_saved_in(3, app.home() / "Downloads" / "new");  // replaced, same path
}

}  // namespace
