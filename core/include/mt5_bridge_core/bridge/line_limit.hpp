#pragma once
// The line-length guard of a bridge connection and the line reader above it.
//
// The guard counts bytes as they arrive from the socket, before any line
// splitting: a line feed resets the count, every other byte (a carriage
// return included) adds one, and the read fails with "line too long" as soon
// as the count exceeds the limit. So a line of exactly `limit` bytes before
// its line feed passes and one byte more fails, however the bytes are split
// across reads. The limit is shared with the connection task, which raises it
// once the HELLO is accepted, and is read afresh at every read.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

inline constexpr std::size_t kHelloLineLimit = 8192;
inline constexpr std::size_t kLineLimit = 8388608;
inline constexpr std::size_t kLineReaderBuffer = 8192;

using SharedLineLimit = std::shared_ptr<std::atomic<std::size_t>>;

inline SharedLineLimit make_line_limit(std::size_t initial) {
  return std::make_shared<std::atomic<std::size_t>>(initial);
}

// The counting rule on its own.
class LineGuard {
 public:
  explicit LineGuard(SharedLineLimit limit) : limit_(std::move(limit)) {}
  // Counts newly arrived bytes; "line too long" once a line exceeds the limit.
  Status observe(std::string_view bytes);
  std::size_t line_len() const { return line_len_; }

 private:
  SharedLineLimit limit_;
  std::size_t line_len_ = 0;
};

// Wraps the read side of a stream. read_some delivers 0 bytes at the end of
// the stream; an error carries the platform's text.
template <class Stream>
class LineLimitedReader {
 public:
  LineLimitedReader(Stream& inner, SharedLineLimit limit) : inner_(inner), guard_(std::move(limit)) {}

  boost::asio::awaitable<Result<std::size_t>> read_some(boost::asio::mutable_buffer buf) {
    auto [ec, n] = co_await inner_.async_read_some(buf, boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return std::size_t{0};
    if (ec) co_return err(ec.message());
    auto checked = guard_.observe(std::string_view(static_cast<const char*>(buf.data()), n));
    if (!checked) co_return std::move(checked).take_error();
    co_return n;
  }

  Stream& inner() { return inner_; }
  const LineGuard& guard() const { return guard_; }

 private:
  Stream& inner_;
  LineGuard guard_;
};

bool is_valid_utf8(std::string_view s);

// Splits what a byte source delivers into lines through a buffer of fixed
// size. A line ends at a line feed, removed together with a carriage return
// right before it; the last line may also end at the end of the stream.
// Source: awaitable<Result<size_t>> read_some(mutable_buffer), 0 at the end.
template <class Source>
class LineReader {
 public:
  explicit LineReader(Source& src, std::size_t buffer_size = kLineReaderBuffer)
      : src_(src), buf_(buffer_size) {}

  // A line, nothing at the end of the stream, or the read error (a line that
  // is not UTF-8 is one: "stream did not contain valid UTF-8"). The line
  // stays valid until the next call.
  boost::asio::awaitable<Result<std::optional<std::string_view>>> next_line() {
    line_.clear();
    bool ended_by_feed = false;
    for (;;) {
      if (pos_ < end_) {
        const char* begin = buf_.data() + pos_;
        const void* nl = std::memchr(begin, '\n', end_ - pos_);
        if (nl) {
          const auto upto = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
          line_.append(begin, upto);
          pos_ += upto + 1;
          ended_by_feed = true;
          break;
        }
        line_.append(begin, end_ - pos_);
        pos_ = end_ = 0;
      }
      auto n = co_await src_.read_some(boost::asio::buffer(buf_));
      if (!n) co_return std::move(n).take_error();
      if (*n == 0) {
        if (line_.empty()) co_return std::optional<std::string_view>{};
        break;
      }
      pos_ = 0;
      end_ = *n;
    }
    if (!is_valid_utf8(line_)) co_return err("stream did not contain valid UTF-8");
    std::string_view line(line_);
    if (ended_by_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    co_return std::optional<std::string_view>(line);
  }

 private:
  Source& src_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string line_;  // reused: its capacity stays with the connection
};

}  // namespace mt5_bridge_core
