/*
 * Checks how long a line may get, how a byte stream is cut into lines, and which text counts as
 * UTF-8 or as white space. LineGuard is driven through feed, which splits the same bytes in
 * several ways. LineReader is driven through read_all, which runs a coroutine on its own
 * io_context and gathers lines until the scripted source ends or fails.
 */
#include "mt5_bridge_core/bridge/line_limit.hpp"
#include "mt5_bridge_core/base/text.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <string>
#include <vector>

namespace asio = boost::asio;
using namespace mt5_bridge_core;

namespace {

// Feeds the guard the way the socket delivers: in the given chunks.
Status feed(LineGuard& g, const std::string& bytes, std::size_t chunk) {
  // chunk must be above zero, or i would never advance.
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    auto st = g.observe(std::string_view(bytes).substr(i, chunk));
    if (!st) return st;
  }
  return ok_status();
}

TEST(LineGuard, LineOfExactlyTheLimitPassesOneMoreFailsHoweverSplit) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const std::size_t limit = 8;
  const std::vector<Case> cases = {
      {"exactly the limit", std::string(8, 'a') + "\n", true},
      {"one byte over", std::string(9, 'a') + "\n", false},
      {"over without a feed yet", std::string(9, 'a'), false},
      {"carriage return counts", std::string(8, 'a') + "\r\n", false},
      {"feed resets the count", std::string(8, 'a') + "\n" + std::string(8, 'b') + "\n", true},
      {"count runs across lines only until a feed", std::string(5, 'a') + "\n" + std::string(9, 'b'), false},
      {"empty lines", "\n\n\n", true},
  };
  for (const auto& c : cases) {
    // Chunks of 1 make the guard carry its count from call to call, 3 splits the lines unevenly,
    // and 4096 delivers each case in one call, with feeds inside it.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      LineGuard g(make_line_limit(limit));
      auto st = feed(g, c.bytes, chunk);
      EXPECT_EQ(st.ok(), c.ok) << c.name << " chunk " << chunk;
      if (!st.ok()) {
        EXPECT_EQ(st.error(), "line too long");
      }
    }
  }
}

TEST(LineGuard, LimitIsReadAfreshAtEveryRead) {
  auto limit = make_line_limit(4);
  LineGuard g(limit);
  ASSERT_TRUE(g.observe("aaa"));
  // The guard shares this limit object, so raising it takes effect in the middle of a line: 3
  // bytes are already counted, 7 more make 10 and pass, the eleventh fails.
  limit->store(10);
  EXPECT_TRUE(g.observe("aaaaaaa"));  // 10 in all
  EXPECT_FALSE(g.observe("a"));
}

// A byte source that hands out scripted chunks, then the end of the stream.
struct ScriptedSource {
  std::deque<std::string> chunks;
  std::optional<std::string> error_at_end;
  asio::awaitable<Result<std::size_t>> read_some(asio::mutable_buffer buf) {
    if (chunks.empty()) {
      if (error_at_end) co_return err(*error_at_end);
      co_return std::size_t{0};
    }
    std::string& front = chunks.front();
    // A chunk larger than the buffer is handed out over several reads: 16 bytes into a buffer of 8
    // take two. A scripted chunk must not be empty, as its 0 bytes would look like the end of the
    // stream.
    std::size_t n = std::min(front.size(), buf.size());
    std::memcpy(buf.data(), front.data(), n);
    front.erase(0, n);
    if (front.empty()) chunks.pop_front();
    co_return n;
  }
};

struct Lines {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

Lines read_all(ScriptedSource src, std::size_t buffer = 8) {
  asio::io_context io;
  // Capturing by reference holds because io.run() below finishes the coroutine before src and
  // buffer go out of scope.
  auto fut = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Lines> {
        LineReader<ScriptedSource> reader(src, buffer);
        Lines out;
        for (;;) {
          auto line = co_await reader.next_line();
          if (!line) {
            out.error = line.error();
            break;
          }
          if (!*line) break;
          out.lines.push_back(std::string(**line));
        }
        co_return out;
      },
      asio::use_future);
  io.run();
  return fut.get();
}

// "abc" is joined from two chunks, the 20 digits outgrow the 8-byte buffer, and "last" counts as a
// line though no feed closes it.
TEST(LineReader, SplitsLinesAcrossChunksAndBufferRefills) {
  auto got = read_all({{"ab", "c\r\nde", "f\n\n", "0123456789012345", "6789\r\nlast"}, std::nullopt});
  EXPECT_EQ(got.lines, (std::vector<std::string>{"abc", "def", "", "01234567890123456789", "last"}));
  EXPECT_FALSE(got.error);
}

// Unlike at a clean end, an unfinished line is dropped on a read error: "tw" is not returned.
TEST(LineReader, InvalidUtf8AndReadErrorsEndTheStream) {
  auto bad = read_all({{"ok\n", "\xC3\x28\n", "never\n"}, std::nullopt});
  EXPECT_EQ(bad.lines, (std::vector<std::string>{"ok"}));
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");

  auto broken = read_all({{"one\ntw"}, std::string("Connection reset by peer")});
  EXPECT_EQ(broken.lines, (std::vector<std::string>{"one"}));
  EXPECT_EQ(broken.error, "Connection reset by peer");
}

TEST(Utf8, AcceptsValidRejectsMalformed) {
  EXPECT_TRUE(is_valid_utf8("plain €uro \xF0\x9F\x98\x80"));
  for (const char* bad : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// The euro sign begins with the same byte as the wide space in the last case, so trimming has to
// compare whole characters. Text made of white space alone becomes empty.
TEST(TrimUnicodeWhitespace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace(" \t{\"a\":1}\r\n "), "{\"a\":1}");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break and ideographic space
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x82\xAC"), "\xE2\x82\xAC");  // the euro sign is no space
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\x83 "), "");
}

}  // namespace
