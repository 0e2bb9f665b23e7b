// The user's folders from user-dirs.dirs, the header rule, and chart
// snapshots through the headless application.
#include <gtest/gtest.h>

#include "commands/command_harness.hpp"
#include "commands/user_files.hpp"

namespace {

using namespace command_test;
using namespace vantorix_desktop;

// The bare signature of 8 bytes already passes as a PNG, which lets the cases append any text to
// it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

TEST(UserDirs, TheDesktopsFileIsReadLikeTheDesktopWritesIt) {
  const fs::path home = "/home/ana";
  // The rows cover quoting, comments, repeated keys and values that must be dropped. A later valid
  // line replaces an earlier one, as with the two downloads lines. A value equal to the home
  // folder itself counts as unset, with or without a trailing slash. Neither "~" nor "$HOMEX" is
  // expanded, and a quote without an end drops its line.
  const std::string text =
      "# written by the desktop\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME//Templates/./\"\n"
      "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"   # a comment\n"
      "XDG_DOWNLOAD_DIR=\"/data/dl\"\n"
      "XDG_DOWNLOAD_DIR=\"/data/later\"\n"
      "XDG_MUSIC_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"$HOME\"\n"
      "XDG_TEMPLATES_DIR=relative\n"  // skipped: the line before stays
      "XDG_PUBLICSHARE_DIR=\"~/Public\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOMEX/Docs\"\n"
      "  BROKEN=\"no end\n";
  const auto dirs = parse_user_dirs(text, home);
  std::string got;
  for (const auto& [k, v] : dirs) got += k + "=" + v.string() + ";";
  // The result is in key order, not file order. Doubled slashes and "." are normalised away, so
  // "$HOME//Templates/./" becomes /home/ana/Templates/.
  EXPECT_EQ(got, "XDG_DESKTOP_DIR=/home/ana/Desktop;XDG_DOWNLOAD_DIR=/data/later;"
                 "XDG_PICTURES_DIR=/home/ana/My \"Pics\";XDG_TEMPLATES_DIR=/home/ana/Templates/;");
}

TEST(UserDirs, AHeaderIsTextOnlyWhenEveryByteIsVisibleAsciiOrATab) {
  // One bad byte empties the whole value instead of being cut out. A caller therefore sees the
  // same empty text for a refused header and for a missing one.
  const Headers headers = {{"a", "chart 1.png"}, {"b", "x\ty"}, {"c", "caf\xC3\xA9"}, {"d", "a\x7F"}, {"e", "\r"}};
  EXPECT_EQ(header_str(headers, "a"), "chart 1.png");
  EXPECT_EQ(header_str(headers, "b"), "x\ty");
  EXPECT_EQ(header_str(headers, "c"), "");
  EXPECT_EQ(header_str(headers, "d"), "");
  EXPECT_EQ(header_str(headers, "e"), "");
  EXPECT_EQ(header_str(headers, "missing"), "");
}

TEST(UserDirs, SnapshotNames) {
  // The limit of 124 bytes includes the extension: 120 letters and ".png" fit, 121 do not.
  // Separators, colons, spaces and a leading dot are refused, which keeps the name a single
  // visible file inside its folder.
  const std::pair<std::string, bool> cases[] = {
      {"a.png", true},
      {"chart.EURUSD.H1.png", true},
      {std::string(120, 'n') + ".png", true},  // 124 bytes
      {std::string(121, 'n') + ".png", false},
      {".png", false},
      {"a.PNG", false},
      {".hidden.png", false},
      {"a b.png", false},
      {"a/b.png", false},
      {"a\\b.png", false},
      {"C:a.png", false},
      {"a.png.jpg", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(is_snapshot_file_name(name), valid) << name;
}

TEST(UserDirs, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path dir = temp_dir("vantorix-snapshot-");
  const fs::path file = dir / "a.png";
  ASSERT_TRUE(write_file_replacing(file, "old bytes"));
  // The 64 new bytes exceed the limit of 16, so the write fails partway. The old 9 bytes survive
  // only if the new content is written elsewhere first and then moved over the target.
  auto r = with_file_size_limit(16, [&] { return write_file_replacing(file, std::string(64, 'n')); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large");
  EXPECT_EQ(file_text(file), "old bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left
  fs::remove_all(dir);
}

TEST(Snapshots, APngIsKeptUnderItsNameInsidePicturesElseDownloads) {
  Headless app(isolated());
  const std::vector<std::pair<std::string, std::string>> name = {{"x-file-name", "chart.EURUSD.H1.png"}};
  EXPECT_EQ(invoke_raw(app, 1, "save_snapshot", kPng, name), failure(1, "unknown path"));

  // With only a downloads folder configured, the snapshot goes there.
  write_user_dirs(app.home(), "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  const fs::path in_downloads = app.home() / "Downloads" / "Vantorix" / "chart.EURUSD.H1.png";
  EXPECT_EQ(invoke_raw(app, 2, "save_snapshot", kPng + "first", name), ok(2, json_string(in_downloads.string())));

  // Both folders are set now, and pictures is preferred although its line comes second.
  write_user_dirs(app.home(), "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  const fs::path file = app.home() / "Pictures" / "Vantorix" / "chart.EURUSD.H1.png";
  EXPECT_EQ(invoke_raw(app, 3, "save_snapshot", kPng + "first", name), ok(3, json_string(file.string())));
  // The same name again overwrites the file without an error or a numbered copy.
  EXPECT_EQ(invoke_raw(app, 4, "save_snapshot", kPng + "second", name), ok(4, json_string(file.string())));
  EXPECT_EQ(file_text(file), kPng + "second");

  // 26,214,400 bytes is 25 × 1024 × 1024, signature included, and is still accepted. The first
  // failing case below adds one byte to it.
  const std::string biggest = kPng + std::string(26'214'400 - kPng.size(), 'p');
  // 35 MB of Base64 on one line take a while in a sanitizer build.
  EXPECT_EQ(invoke_raw(app, 5, "save_snapshot", biggest, {{"x-file-name", "big.png"}}, 60s),
            ok(5, json_string((file.parent_path() / "big.png").string())));
  EXPECT_EQ(fs::file_size(file.parent_path() / "big.png"), 26'214'400u);

  struct Case {
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string message;
  };
  // A body that is too long gets the same message as one that is no PNG. A missing header and one
  // with bytes outside ASCII both end as an invalid file name.
  const Case cases[] = {
      {biggest + "p", name, "Not a PNG image"},
      {kPng.substr(0, 7), name, "Not a PNG image"},
      {"\xFF\xD8\xFF\xE0jpeg", name, "Not a PNG image"},
      {kPng, {}, "Invalid file name"},
      {kPng, {{"x-file-name", "../a.png"}}, "Invalid file name"},
      {kPng, {{"x-file-name", "caf\xC3\xA9.png"}}, "Invalid file name"},
  };
  int id = 10;
  for (const auto& c : cases) {
    ++id;
    EXPECT_EQ(invoke_raw(app, id, "save_snapshot", c.body, c.headers, 60s), failure(id, c.message)) << c.message;
  }
  // The name is valid here, but JSON arguments carry no image, so the body is refused first.
  EXPECT_EQ(app.invoke(20, "save_snapshot", R"({"x-file-name":"a.png"})"), failure(20, "Expected image bytes"));
}

}  // namespace
