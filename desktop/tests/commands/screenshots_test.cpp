// The local screenshot store: its name grammar as tables, the save's limits
// and replacements on a temporary journal folder, and the four commands
// through the headless application with raw bodies and headers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "commands/command_harness.hpp"
#include "commands/screenshots.hpp"

namespace {

using namespace command_test;
using namespace vantorix_desktop;

// The signature is built with its length given. It holds 8 bytes and "pixels" adds 6, so the size
// of 14 in the command test's record comes from here.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
// These three leading bytes alone are enough to be taken as a JPEG.
const std::string kJpeg = "\xFF\xD8\xFF";
// The explicit length of 13 keeps the four zero bytes of the size field. Built from a plain
// literal, the string would end after "RIFF".
const std::string kWebp = std::string("RIFF\0\0\0\0WEBPV", 13);

TEST(ShotNames, FileNamesAreKindNumberAndOneOfThreeExtensions) {
  // The second text is the parsed kind, number and image type joined by spaces, or "-" when the
  // name is refused. The number is printed from the parsed integer, so the 16 digits of
  // 0000000000000001 come back as 1, while 17 digits are refused whatever their value.
  const std::pair<std::string, std::string> cases[] = {
      {"entry-900.png", "entry 900 image/png"},
      {"exit-1.jpg", "exit 1 image/jpeg"},
      {"manual-0000000000000001.webp", "manual 1 image/webp"},
      {"manual-12345678901234567.png", "-"},  // 17 digits
      {"entry-1.PNG", "-"},
      {"entry-1.jpeg", "-"},
      {"entry-1.png.bak", "-"},
      {"entry-01-2.png", "-"},
      {"entry-.png", "-"},
      {"Entry-1.png", "-"},
      {"notes.txt", "-"},
      {"entry1.png", "-"},
  };
  for (const auto& [name, want] : cases) {
    auto p = parse_shot_file_name(name);
    EXPECT_EQ(p ? p->kind + " " + std::to_string(p->created_ms) + " " + std::string(p->mime) : "-", want) << name;
  }
}

TEST(ShotNames, IdsHaveFourPartsEachInItsGrammar) {
  const fs::path journal = "/j";
  // The second text is either the resolved path or the error, so one comparison covers both
  // outcomes. Resolving also normalises: 0501 and 042 lose their zeros, the UUID is lowered, and
  // the lower-case scope becomes the capitalised folder. The last two rows fail on a UUID whose
  // final group has 11 digits instead of 12, and on an account one past the largest int64.
  const std::pair<std::string, std::string> cases[] = {
      {"live/501/42/entry-900.png", "/j/Live/501/42/entry-900.png"},
      {"live/0501/042/entry-900.png", "/j/Live/501/42/entry-900.png"},
      {"backtest/0F8FAD5B-D9CB-469F-A165-70867728950E/7/manual-1.webp",
       "/j/Backtest/0f8fad5b-d9cb-469f-a165-70867728950e/7/manual-1.webp"},
      {"live/501/42/entry-900.png/x", "Unknown screenshot"},
      {"live/501/entry-900.png", "Unknown screenshot"},
      {"Live/501/42/entry-900.png", "Unknown screenshot"},
      {"live/501/0/entry-900.png", "Unknown screenshot"},
      {"live/501/42/entry-900.jpeg", "Unknown screenshot"},
      {"live/../42/entry-900.png", "Unknown screenshot"},
      {"live/501/42/..", "Unknown screenshot"},
      {"backtest/0f8fad5b-d9cb-469f-a165-70867728950/7/manual-1.png", "Unknown screenshot"},
      {"live/9223372036854775808/1/entry-1.png", "Unknown screenshot"},
  };
  for (const auto& [id, want] : cases) {
    auto r = resolve_shot_id(journal, id);
    EXPECT_EQ(r ? r->string() : r.error(), want) << id;
  }
}

TEST(ShotNames, ScopesOwnersAndNumbers) {
  // The scope decides how the owner is read: an account number above zero and without a sign for
  // live, a UUID for backtest. An unknown scope is reported as such even when the owner would be a
  // valid account.
  const std::tuple<std::string, std::string, std::string> scopes[] = {
      {"live", "501", "ok"},
      {"live", "0", "Unknown MT5 account"},
      {"live", "+5", "Unknown MT5 account"},
      {"live", "abc", "Unknown MT5 account"},
      {"backtest", "not-a-uuid", "Unknown backtest"},
      {"Live", "501", "Unknown screenshot scope"},
      {"", "501", "Unknown screenshot scope"},
  };
  for (const auto& [scope, owner, want] : scopes) {
    auto r = parse_shot_scope(scope, owner);
    EXPECT_EQ(r ? "ok" : r.error(), want) << scope << "/" << owner;
  }
  // One leading sign is accepted and a second is not. The range is the whole of int64: its minimum
  // parses, and one past its maximum gives no value instead of wrapping round.
  const std::pair<std::string, std::optional<int64_t>> numbers[] = {
      {"+42", 42},          {"-3", -3}, {"0", 0}, {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}},
      {"+-1", {}},          {"", {}},   {"4 2", {}}, {"abc", {}},
  };
  for (const auto& [text, want] : numbers) EXPECT_EQ(parse_signed_decimal(text), want) << text;
}

TEST(ShotNames, ImageTypesByTheirLeadingBytes) {
  // Rows cut one byte short pin the least length for PNG and WebP: 7 of the 8 signature bytes
  // fail, and so do 12 of the 13 bytes a WebP needs.
  const std::pair<std::string, std::string> cases[] = {
      {kPng, "png"},
      {std::string("\x89PNG\r\n\x1a", 7), "-"},
      {kJpeg, "jpg"},
      {kWebp, "webp"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "-"},  // 13 bytes are needed
      {"GIF89a", "-"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(std::string(sniff_image_extension(bytes).value_or("-")), want);
}

class ShotStore : public ::testing::Test {
 protected:
  // This only names the Journal folder and does not create it, so a test can tell from its absence
  // that a refused save touched nothing on disk.
  void SetUp() override { journal_ = temp_dir("vantorix-journal-") / "Journal"; }
  // Removing the parent also clears what a test puts beside the journal, such as the target of the
  // symbolic link.
  void TearDown() override { fs::remove_all(journal_.parent_path()); }

  // Saves go to live account 501, and to trade 42 unless a test names another. The creation number
  // is passed in, which makes the resulting file names predictable.
  mt5_bridge_core::Result<JournalShot> save(std::string kind, std::string image, int64_t created, int64_t trade = 42) {
    return save_journal_shot(journal_, ShotSave{LiveScope{501}, trade, std::move(kind), std::move(image), created});
  }
  // The ids keep the order the listing returns, so comparing them checks the sorting as well as
  // the content.
  std::vector<std::string> ids(int64_t trade = 42) {
    std::vector<std::string> out;
    for (const auto& s : list_trade_shots(LiveScope{501}, trade, journal_ / "Live" / "501" / std::to_string(trade)))
      out.push_back(s.id);
    return out;
  }
  // This is the folder of the default trade 42 only. Tests use it to plant or count files without
  // going through the store.
  fs::path trade_dir() const { return journal_ / "Live" / "501" / "42"; }

  fs::path journal_;
};

TEST_F(ShotStore, EntryAndExitReplaceTheirKindWhileManualOnesAddUpToTwelve) {
  ASSERT_TRUE(save("entry", kPng, 100));
  // The second entry has another extension, so its file name could not overwrite the first one.
  // The old entry must be removed because of its kind.
  auto second = save("entry", kJpeg, 200);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "live/501/42/entry-200.jpg");
  EXPECT_EQ(ids(), (std::vector<std::string>{"live/501/42/entry-200.jpg"}));
  // The manual ones take the numbers 300 to 310. With entry-200.jpg the trade now holds exactly
  // 12.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(save("manual", kPng, 300 + i)) << i;
  // Eleven manual ones and an entry: a new entry replaces the old one, a
  // twelfth manual one does not fit.
  auto replaced = save("entry", kWebp, 900);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(ids().size(), 12u);
  EXPECT_FALSE(fs::exists(trade_dir() / "entry-200.jpg"));
  // The trade is still at 12 after the replacement, and a manual screenshot replaces nothing, so
  // this would be the thirteenth.
  auto full = save("manual", kPng, 1000);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "12 screenshots is the most per trade");
  EXPECT_FALSE(fs::exists(trade_dir() / "manual-1000.png"));
}

TEST_F(ShotStore, ASharedCreationTimeMovesToTheNextFreeNumberOfTheSameName) {
  auto a = save("manual", kPng, 7);
  // manual-7.png is taken, so this one becomes manual-8.png and reports 8 as its creation time,
  // not the 7 that was asked for.
  auto b = save("manual", kPng, 7);
  auto c = save("manual", kJpeg, 7);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->created_ms, 7);
  EXPECT_EQ(b->created_ms, 8);
  // A name includes its extension, so manual-7.jpg is free although manual-7.png exists, and the
  // number stays 7.
  EXPECT_EQ(c->id, "live/501/42/manual-7.jpg");
  // Anything of that name counts as taken, a folder too.
  fs::create_directories(trade_dir() / "manual-9.png");
  auto d = save("manual", kPng, 9);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->created_ms, 10);
  // A negative creation time is raised to 0, since the name grammar has no place for a minus sign.
  auto neg = save("manual", kPng, -5);
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->id, "live/501/42/manual-0.png");
}

TEST_F(ShotStore, AFailedSaveKeepsTheScreenshotItWouldHaveReplaced) {
  ASSERT_TRUE(save("exit", kPng, 100));
  // The new image is 14 + 64 = 78 bytes against a limit of 16, so the write itself fails. Had it
  // succeeded, exit-200.png would have replaced exit-100.png; the old file may therefore go only
  // after the new one is completely written.
  auto failed = with_file_size_limit(16, [&] { return save("exit", kPng + std::string(64, 'x'), 200); });
  ASSERT_FALSE(failed);
  // Only the start is compared, because the cause of the failure follows the colon.
  EXPECT_TRUE(failed.error().starts_with("Could not save the screenshot: ")) << failed.error();
  EXPECT_EQ(ids(), (std::vector<std::string>{"live/501/42/exit-100.png"}));
  // The folder is counted directly because ids() skips names that are not screenshots and would
  // hide a partial or temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(trade_dir()), fs::directory_iterator()), 1);
}

TEST_F(ShotStore, AFileThatCannotBeReadBackIsNotLeftBehind) {
  ASSERT_TRUE(save("entry", kPng, 5));
  // A number of 17 digits makes a name that parse_shot_file_name refuses, so the file could never
  // be listed or read. The save has to fail, leave no such file and keep entry-5.png, which it
  // would otherwise have replaced.
  auto r = save("entry", kPng, 12345678901234567);  // 17 digits
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not save the screenshot");
  EXPECT_EQ(ids(), (std::vector<std::string>{"live/501/42/entry-5.png"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(trade_dir()), fs::directory_iterator()), 1);
}

TEST_F(ShotStore, TheSavesChecksComeInOrder) {
  struct Case {
    std::string kind;
    std::string image;
    int64_t trade;
    std::string message;
  };
  // Rows with two faults show which check wins. "Entry" with an empty image reports the kind, so
  // the kind is checked before the size. An empty image reports the size and not the type, so the
  // size is checked before the leading bytes. The fifth row is kShotMaxBytes + 1 bytes long and
  // starts as a valid PNG, which leaves its length as the only fault.
  const Case cases[] = {
      {"manual", kPng, 0, "Unknown trade"},
      {"", kPng, 1, "Unknown screenshot kind: "},
      {"Entry", "", 1, "Unknown screenshot kind: Entry"},
      {"manual", "", 1, "The screenshot is too large"},
      {"manual", kPng + std::string(kShotMaxBytes - kPng.size() + 1, 'x'), 1, "The screenshot is too large"},
      {"manual", "GIF89a", 1, "Not a PNG, JPEG or WebP image"},
  };
  for (const auto& c : cases) {
    auto r = save(c.kind, c.image, 1, c.trade);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
  // None of the refused saves may have created even the journal folder, so all these checks must
  // come before any directory is made.
  EXPECT_FALSE(fs::exists(journal_));
  // An image of exactly kShotMaxBytes is accepted; the limit is inclusive.
  auto biggest = save("manual", kPng + std::string(kShotMaxBytes - kPng.size(), 'x'), 1);
  ASSERT_TRUE(biggest);
  EXPECT_EQ(biggest->size, kShotMaxBytes);
}

TEST_F(ShotStore, ListingsSkipWhatIsNotAScreenshotAndSortWithinATrade) {
  // The saves are made out of order, and two of them share the number 30, to show that the listing
  // sorts by number first and that exit comes before manual on a tie.
  ASSERT_TRUE(save("manual", kPng, 30));
  ASSERT_TRUE(save("entry", kPng, 10));
  ASSERT_TRUE(save("exit", kPng, 30));
  ASSERT_TRUE(save("manual", kPng, 5, 43));
  std::ofstream(trade_dir() / "notes.txt") << "x";
  std::ofstream(trade_dir() / "entry-1.PNG") << "x";
  // The name fits the grammar, but a folder is not a screenshot and must be left out.
  fs::create_directories(trade_dir() / "manual-2.png");
  // Trade 0 and account "abc" are not valid ids, so walking the whole scope has to pass over these
  // folders without failing.
  fs::create_directories(journal_ / "Live" / "501" / "0");
  fs::create_directories(journal_ / "Live" / "abc" / "1");
  EXPECT_EQ(ids(), (std::vector<std::string>{"live/501/42/entry-10.png", "live/501/42/exit-30.png",
                                             "live/501/42/manual-30.png"}));
  // Without an owner the live scope covers every account: three screenshots of trade 42 and one of
  // trade 43 make 4.
  auto all = list_journal_shots(journal_, "live", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 4u);
  // A valid account that has no folder gives an empty list, not an error.
  auto none = list_journal_shots(journal_, "live", "777");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Unlike live, the backtest scope cannot be listed as a whole and needs an owner.
  EXPECT_EQ(list_journal_shots(journal_, "backtest", std::nullopt).error(), "Choose a backtest");
  EXPECT_EQ(list_journal_shots(journal_, "live", "abc").error(), "Unknown MT5 account");
}

// Only a regular file of its own is a screenshot: a link named like one
// could hand out any file of ours, a FIFO would hold a blocking thread for
// good, and a file larger than any screenshot we store is refused.
TEST_F(ShotStore, OnlyARegularFileWithinTheImageLimitIsListedAndRead) {
  ASSERT_TRUE(save("entry", kPng, 10));
  // The link's target lies outside the journal, so returning its text would show that the read had
  // followed the link.
  const fs::path secret = journal_.parent_path() / "secret.txt";
  std::ofstream(secret) << "root:x:0:0";
  fs::create_symlink(secret, trade_dir() / "exit-20.png");
  ASSERT_EQ(::mkfifo((trade_dir() / "manual-30.png").c_str(), 0600), 0);
  {
    std::ofstream(trade_dir() / "manual-40.png") << kPng;
  }
  // The file keeps its PNG signature and grows to one byte past the limit, so only its size can be
  // the reason to refuse it.
  fs::resize_file(trade_dir() / "manual-40.png", kShotMaxBytes + 1);

  // The link and the FIFO are missing from the listing, while the oversized regular file still
  // appears. That one is refused when it is read.
  EXPECT_EQ(ids(), (std::vector<std::string>{"live/501/42/entry-10.png", "live/501/42/manual-40.png"}));
  // Returns the bytes or the error text, so all four results fit in one list of strings.
  auto read = [&](const std::string& name) {
    auto r = read_journal_shot(journal_, "live/501/42/" + name);
    return r ? *r : r.error();
  };
  // The reads run on another thread because opening a FIFO for reading can block until a writer
  // comes. The test thread stays free to notice that and to release the reader.
  auto reads = std::async(std::launch::async, [&] {
    return std::vector<std::string>{read("entry-10.png"), read("exit-20.png"), read("manual-30.png"),
                                    read("manual-40.png")};
  });
  if (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a read waits on a FIFO";
    // Give the waiting reader its end of file so the test can finish.
    do {
      // A non-blocking open for writing fails while nobody has the FIFO open for reading, hence
      // the loop. Once it succeeds, closing the descriptor straight away gives the reader its end
      // of file.
      if (int fd = ::open((trade_dir() / "manual-30.png").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    } while (reads.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
  }
  const std::string gone = "This screenshot is no longer on this computer";
  EXPECT_EQ(reads.get(), (std::vector<std::string>{kPng, gone, gone, gone}));
}

TEST(ShotCommands, SaveListReadAndDeleteThroughTheApplication) {
  Headless app(isolated());
  // The owner is in upper case and the position has a plus sign on purpose: the record and the
  // folder must show the lowered UUID and a plain 7.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"x-scope", "backtest"}, {"x-owner", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"x-position", "+7"},    {"x-kind", "entry"},
      {"x-created", "1700000000000"}};
  // The home has no user-dirs.dirs yet, so there is no pictures folder to save under.
  EXPECT_EQ(invoke_raw(app, 1, "journal_shot_save", kPng, headers), failure(1, "unknown path"));
  // The same key is given twice and the later line wins, so nothing goes to the first path.
  write_user_dirs(app.home(), "XDG_PICTURES_DIR=\"/nonexistent-but-ok\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
  const std::string id = "backtest/0f8fad5b-d9cb-469f-a165-70867728950e/7/entry-1700000000000.png";
  // A backtest has no account, which the record shows as 0.
  const std::string record = "{\"id\":\"" + id +
                             "\",\"account\":0,\"positionId\":7,\"kind\":\"entry\",\"mime\":\"image/png\","
                             "\"size\":14,\"createdMs\":1700000000000}";
  EXPECT_EQ(invoke_raw(app, 2, "journal_shot_save", kPng, headers), ok(2, record));
  EXPECT_TRUE(fs::exists(app.home() / "Pics/Vantorix/Journal/Backtest/0f8fad5b-d9cb-469f-a165-70867728950e/7" /
                         "entry-1700000000000.png"));
  EXPECT_EQ(app.invoke(3, "journal_shot_list",
                       R"({"scope":"backtest","owner":"0f8fad5b-d9cb-469f-a165-70867728950e"})"),
            ok(3, "[" + record + "]"));
  // Image bytes travel in this reply as Base64 under "ok64" instead of the usual "ok".
  EXPECT_EQ(app.invoke(4, "journal_shot_read", R"({"id":")" + id + R"("})"),
            "{\"id\":4,\"ok64\":" + json_string(base64_encode(kPng)) + "}");
  EXPECT_EQ(app.invoke(5, "journal_shot_delete", R"({"id":")" + id + R"("})"), ok(5, "null"));
  // The empty trade and owner folders went with the last screenshot.
  EXPECT_FALSE(fs::exists(app.home() / "Pics/Vantorix/Journal/Backtest/0f8fad5b-d9cb-469f-a165-70867728950e"));
  // Clean-up stops at the scope folder, which stays although it is now empty.
  EXPECT_TRUE(fs::exists(app.home() / "Pics/Vantorix/Journal/Backtest"));
  // Deleting a screenshot that is already gone succeeds, so a repeated request does no harm.
  // Reading it is an error.
  EXPECT_EQ(app.invoke(6, "journal_shot_delete", R"({"id":")" + id + R"("})"), ok(6, "null"));
  EXPECT_EQ(app.invoke(7, "journal_shot_read", R"({"id":")" + id + R"("})"),
            failure(7, "This screenshot is no longer on this computer"));
  // An id outside the grammar gets a different message from a well-formed id whose file is
  // missing.
  EXPECT_EQ(app.invoke(8, "journal_shot_read", R"({"id":"live/1/1/entry-1.jpeg"})"), failure(8, "Unknown screenshot"));

  // Header checks before any disk work.
  auto with = [&](std::string name, std::string value) {
    auto h = headers;
    for (auto& [k, v] : h)
      if (k == name) v = std::move(value);
    return h;
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  };
  const Case cases[] = {
      {with("x-scope", "Live"), "Unknown screenshot scope"},
      {with("x-owner", "abc"), "Unknown backtest"},
      {with("x-position", "0"), "Unknown trade"},
      {with("x-position", "-3"), "Unknown trade"},
      {with("x-position", "seven"), "Unknown trade"},
      {with("x-position", "\xC3\xA9"), "Unknown trade"},
      {with("x-created", "abc"), "Invalid time"},
      {with("x-kind", "thumb"), "Unknown screenshot kind: thumb"},
  };
  // The number is raised before use, so the eight rows take the ids 11 to 18 and stay clear of the
  // calls numbered from 30.
  int n = 10;
  for (const auto& c : cases) {
    ++n;
    EXPECT_EQ(invoke_raw(app, n, "journal_shot_save", kPng, c.headers), failure(n, c.message));
  }
  // The command takes its image from a raw body only; JSON arguments are refused before their
  // content matters.
  EXPECT_EQ(app.invoke(30, "journal_shot_save", R"({"scope":"live"})"), failure(30, "Expected image bytes"));
  // No creation time: now.
  auto now = invoke_raw(app, 31, "journal_shot_save", kJpeg, with("x-created", ""));
  ASSERT_TRUE(now);
  auto v = json::parse(*now);
  ASSERT_TRUE(v && v->find("ok")) << *now;
  // The bound is the fixed time used in the headers above, in milliseconds, so a result in seconds
  // would fail here.
  EXPECT_GT(std::stoll(v->find("ok")->find("createdMs")->text), 1'700'000'000'000);
}

}  // namespace
