#include "mt5_bridge_core/base/line_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "mt5_bridge_core/base/log.hpp"

namespace {

using namespace mt5_bridge_core;
using namespace std::chrono_literals;

// A pipe whose read end is read to its end on demand, as a reader that
// stops reading and later comes back.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_ = fds[0];
    write_ = fds[1];
  }
  ~Pipe() {
    close_write_end();
    ::close(read_);
  }
  int write_end() const { return write_; }
  void close_write_end() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  // Everything until the write end is closed.
  std::future<std::string> read_all() {
    return std::async(std::launch::async, [fd = read_] {
      std::string out;
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
      return out;
    });
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  EXPECT_EQ(start, text.size()) << "the output ends with a whole line";
  return out;
}

// Several threads hand over four times what the pipe holds while nobody
// reads; none of them waits, and once the reader comes back every line is
// there, whole, each thread's in its order.
TEST(LineWriter, HandingOverNeverWaitsOnTheReaderAndEveryLineComesOutWhole) {
  Pipe pipe;
  const int capacity = ::fcntl(pipe.write_end(), F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  constexpr int kThreads = 3;
  const std::string filler(200, 'x');
  const int per_thread = 4 * capacity / kThreads / static_cast<int>(filler.size()) + 1;
  LineWriter writer(pipe.write_end());
  auto produce = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) writer.line(std::to_string(t) + " " + std::to_string(i) + " " + filler);
      });
    for (auto& th : threads) th.join();
  });
  ASSERT_EQ(produce.wait_for(10s), std::future_status::ready) << "a line was held up by the reader";

  auto read = pipe.read_all();
  writer.finish();
  pipe.close_write_end();
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : split_lines(read.get())) {
    const auto sp = line.find(' ');
    const auto sp2 = line.find(' ', sp + 1);
    ASSERT_NE(sp2, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, sp));
    ASSERT_EQ(std::stoi(line.substr(sp + 1, sp2 - sp - 1)), next[t]++) << line;
    ASSERT_EQ(line.substr(sp2 + 1), filler);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, per_thread));
}

// A reader gone for good costs bounded memory: beyond the bound lines are
// dropped whole and counted in the log once the output moves again.
TEST(LineWriter, PastItsBoundLinesAreDroppedWholeAndCounted) {
  ASSERT_TRUE(log::set_filter(log::kDefaultFilter));
  log::LogCapture cap;
  Pipe pipe;
  ::fcntl(pipe.write_end(), F_SETPIPE_SZ, 4096);
  const int capacity = ::fcntl(pipe.write_end(), F_GETPIPE_SZ);
  const std::string filler(99, 'y');
  const int given = 4 * capacity / 100;
  std::vector<std::string> received;
  {
    LineWriter writer(pipe.write_end(), 1000);
    for (int i = 0; i < given; ++i) writer.line(fmt::format("{:04} {}", i, filler));
    auto read = pipe.read_all();
    writer.finish();
    pipe.close_write_end();
    received = split_lines(read.get());
  }
  ASSERT_LT(received.size(), static_cast<std::size_t>(given));
  int last = -1;
  for (const std::string& line : received) {
    ASSERT_EQ(line.size(), 5 + filler.size()) << line;
    const int i = std::stoi(line.substr(0, 4));
    EXPECT_GT(i, last) << "in order";
    last = i;
  }
  uint64_t dropped = 0;
  for (const auto& l : cap.lines_for(LineWriter::kLogTarget)) {
    const std::string prefix = "standard output fell behind: ";
    ASSERT_TRUE(l.message.starts_with(prefix)) << l.message;
    EXPECT_EQ(l.level, log::Level::Warn);
    dropped += std::stoull(l.message.substr(prefix.size()));
  }
  EXPECT_EQ(dropped + received.size(), static_cast<uint64_t>(given));
}

}  // namespace
