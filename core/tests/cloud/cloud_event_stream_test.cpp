/*
 * Checks the event stream from its text up to the running task: the parser that turns chunks into
 * events, the mapping from an event to a published notice, and the task that opens the stream,
 * refreshes the calendar and reconnects. The first two are called directly with tables of cases.
 * The task tests use a fixture that runs the task against a fake server, notes when each opening
 * arrives and gathers the published events in order. Waits are counted in delay_second_, the
 * fixture's scaled second, so back-offs of up to a minute pass quickly.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "cloud/cloud_fixture.hpp"
#include "mt5_bridge_core/cloud/cloud_event_stream.hpp"

namespace cloud_test {
namespace {

using Events = std::vector<SseEvent>;

// One parser state runs through all the chunks, since it carries the unfinished line and the
// pending event from one call to the next. A fresh state is made per call, so cases do not affect
// each other.
Events feed(const std::vector<std::string>& chunks) {
  SseParserState state;
  Events out;
  for (const auto& c : chunks) {
    auto got = parse_sse_events(state, c);
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

// Each case as given, as one chunk, one byte at a time and split in two at
// every position: the events never depend on where the chunks end.
TEST(SseParser, EventsDoNotDependOnTheChunking) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Events events;
  };
  // A blank line sends out an event if a name or a data field came before it, even an empty one,
  // and a missing or empty name becomes "message". Comments, id and retry alone produce nothing.
  // In the invalid-bytes case FF, the C3 before a bracket and the cut-off pair E2 82 each turn
  // into a single U+FFFD, which is three bytes in UTF-8.
  const Case cases[] = {
      {"named, no data", {"event: calendar\n\n"}, {{"calendar", ""}}},
      {"two data lines", {"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}},
      {"CRLF line ends", {"data: a\r\ndata: b\r\n\r\n"}, {{"message", "a\nb"}}},
      {"CRLF split between chunks", {"data: a\r", "\n\r", "\n"}, {{"message", "a"}}},
      {"no space after the colon", {"data:x\n\n"}, {{"message", "x"}}},
      {"only one space removed", {"data:  x\n\n"}, {{"message", " x"}}},
      {"a colon in the value", {"data: a:b\n\n"}, {{"message", "a:b"}}},
      {"a lone CR is no line end", {"data: a\rb\n\n"}, {{"message", "a\rb"}}},
      {"field without a colon", {"data\n\n"}, {{"message", ""}}},
      {"comment", {": keep-alive\n\n"}, {}},
      {"id and retry ignored", {"id: 7\nretry: 100\n\n"}, {}},
      {"field names are case-sensitive", {"Data: x\nEVENT: y\n\n"}, {}},
      {"empty event name", {"event:\ndata: x\n\n"}, {{"message", "x"}}},
      {"the last name wins", {"event: a\nevent: b\ndata: x\n\n"}, {{"b", "x"}}},
      {"line split over chunks", {"data: ab", "c\n\n"}, {{"message", "abc"}}},
      {"pending event over chunks", {"event: mentor\n", "data: {}\n", "\n"}, {{"mentor", "{}"}}},
      {"several in one chunk",
       {"event: ready\n\nevent: calendar\ndata: 1\n\n: c\n\nevent: impact\n\n"},
       {{"ready", ""}, {"calendar", "1"}, {"impact", ""}}},
      {"a two-byte character split", {"data: caf\xC3", "\xA9\n\n"}, {{"message", "caf\xC3\xA9"}}},
      {"a four-byte character in three chunks",
       {"data: \xF0\x9F", "\x98", "\x80!\n\n"},
       {{"message", "\xF0\x9F\x98\x80!"}}},
      {"invalid bytes become U+FFFD",
       {"data: a\xFF" "b\xC3(\xE2\x82\n\n"},
       {{"message", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD(\xEF\xBF\xBD"}}},
      {"an unfinished event stays pending", {"data: x\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(c.chunks), c.events) << "as given";
    const std::string all = joined(c.chunks);
    EXPECT_EQ(feed({all}), c.events) << "one chunk";
    // Single bytes cut through every multi-byte character and every CRLF pair, so neither may be
    // judged before it is complete.
    std::vector<std::string> bytes;
    for (char ch : all) bytes.emplace_back(1, ch);
    EXPECT_EQ(feed(bytes), c.events) << "byte by byte";
    // Runs from 1 to size - 1, so both parts hold something: the 6 bytes of "data" and two
    // newlines give five cuts.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
      EXPECT_EQ(feed({all.substr(0, cut), all.substr(cut)}), c.events) << "cut at " << cut;
    }
  }
}

TEST(SseParser, AnUnterminatedLineOrAnUndispatchedEventIsCappedAtOneMebibyte) {
  struct Case {
    const char* name;
    std::string text;
    bool too_large;
  };
  // Exactly the cap is still allowed, so the case beside it adds a single byte.
  const std::string mib(kSseEventLimit, 'x');
  // Two data lines are joined by a newline, which counts. Two texts of half - 1 bytes plus that
  // newline stay one below the cap; two full halves reach it by themselves and the newline takes
  // them over.
  const std::string half(kSseEventLimit / 2, 'y');
  const Case cases[] = {
      {"a line of exactly the cap", mib, false},
      {"a line one byte over", mib + "x", true},
      {"data lines within the cap", "data: " + half.substr(0, half.size() - 1) + "\ndata: " +
                                        half.substr(0, half.size() - 1) + "\n",
       false},
      {"data lines over it", "data: " + half + "\ndata: " + half + "\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new state, as too_large is not reset by later input.
    SseParserState state;
    // Fed in pieces, as the network delivers it.
    for (std::size_t at = 0; at < c.text.size(); at += 64 * 1024) parse_sse_events(state, c.text.substr(at, 64 * 1024));
    EXPECT_EQ(state.too_large, c.too_large);
    if (c.too_large) {
      EXPECT_TRUE(state.buffer.empty() && state.data_lines.empty()) << "its memory is let go";
      // The newline would end the overlong line and the rest is a complete event, so a parser that
      // merely dropped the line would return it. Once over the cap, the state yields nothing more.
      EXPECT_TRUE(parse_sse_events(state, "\ndata: z\n\n").empty()) << "nothing more is parsed";
    }
  }
}

TEST(CloudLiveFromStream, OnlyReadyFollowingAndWellFormedMentorNoticesPublish) {
  struct Case {
    const char* name;
    const char* data;
    // Empty when the event must publish nothing.
    std::optional<std::string> event;
  };
  // "ready" is published as "up", and neither it nor "following" looks at the data. A mentor
  // notice needs a JSON object with a text mentorId and nothing after it but white space; other
  // fields, such as "since", are left out of what is published. Names are compared with case, so
  // "Ready" is not "ready".
  const Case cases[] = {
      {"ready", "", R"({"type":"CLOUD_LIVE","event":"up"})"},
      {"following", "anything", R"({"type":"CLOUD_LIVE","event":"following"})"},
      {"mentor", R"({"mentorId":"m-1"})", R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-1"})"},
      {"mentor", " {\"mentorId\":\"m-2\",\"since\":3} \n", R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-2"})"},
      {"mentor", R"({"mentorId":"m-1"} x)", std::nullopt},
      {"mentor", R"({"mentorId":7})", std::nullopt},
      {"mentor", "{}", std::nullopt},
      {"mentor", R"(["m-1"])", std::nullopt},
      {"mentor", "", std::nullopt},
      {"calendar", "", std::nullopt},
      {"impact", "", std::nullopt},
      {"message", "ready", std::nullopt},
      {"Ready", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = cloud_live_event_from_stream(c.name, c.data);
    // Kept optional so that "not published" compares equal to an empty expectation and differs
    // from a published empty text.
    std::optional<std::string> text;
    if (got) text = serialize_bridge_ui_event(*got);
    EXPECT_EQ(text, c.event) << c.name << " " << c.data;
  }
}

// Runs the stream task against the fake server. A test sets its routes and, as a rule, its sign-in
// first, then calls start_stream(), and afterwards watches openings() for connections and live()
// for published events.
class EventStreamTest : public CloudFixture {
 protected:
  void SetUp() override {
    CloudFixture::SetUp();
    cloud_.on_request([this](const RecordedRequest& r) {
      // The hook sees every request, including calendar refreshes; only stream openings may count,
      // or the gaps would not measure the back-off.
      if (r.path() != kEventStreamPath) return;
      // The hook writes the list while the test body is polling it.
      std::lock_guard lk(mu_);
      openings_.push_back(std::chrono::steady_clock::now());
    });
    // A calendar refresh needs a valid reply to end in CALENDAR_UPDATED, which many of the
    // expected event lists contain.
    cloud_.route("GET", "/api/v1/calendar", FakeReply::json(200, R"({"events":[]})"));
  }

  void start_stream() {
    start_cloud();
    // Each start gets a new flag. The flag of an earlier task stays true, so that task is not
    // brought back to life by a restart.
    aborted_ = std::make_shared<std::atomic<bool>>(false);
    spawn_detached(sync(), cloud_event_stream_task(sync(), aborted_), "event stream under test");
  }
  void TearDown() override {
    // The task is told to stop before the base class takes down what it uses. The pointer is null
    // if the test did not start a stream.
    if (aborted_) aborted_->store(true);
    CloudFixture::TearDown();
  }

  std::size_t openings() {
    std::lock_guard lk(mu_);
    return openings_.size();
  }
  // The times between neighbouring openings, one fewer than the openings themselves; with a single
  // opening the list is empty, so wait for two before reading the first gap.
  std::vector<std::chrono::milliseconds> gaps() {
    std::lock_guard lk(mu_);
    std::vector<std::chrono::milliseconds> out;
    for (std::size_t i = 1; i < openings_.size(); ++i)
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(openings_[i] - openings_[i - 1]));
    return out;
  }
  std::size_t calendar_requests() {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& p : request_paths()) n += p == "/api/v1/calendar";
    return n;
  }
  // The CLOUD_LIVE and CALENDAR_UPDATED events published so far, in order,
  // collected across calls.
  std::vector<std::string>& live() {
    // Draining removes the events from their source, so those of interest are appended to live_
    // and earlier ones are not lost between calls.
    for (auto& e : drain_events())
      if (e.find("CLOUD_LIVE") != std::string::npos || e.find("CALENDAR_UPDATED") != std::string::npos)
        live_.push_back(e);
    return live_;
  }
  // Waits for at least n events, so follow it with a comparison of the whole list to catch surplus
  // ones.
  bool wait_live(std::size_t n) {
    return wait_until([&] { return live().size() >= n; });
  }

  static constexpr const char* kUp = R"({"type":"CLOUD_LIVE","event":"up"})";
  static constexpr const char* kDown = R"({"type":"CLOUD_LIVE","event":"down"})";
  static constexpr const char* kCalendarUpdated = R"({"type":"CALENDAR_UPDATED"})";

  // Guards openings_ only.
  std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> openings_;
  std::vector<std::string> live_;
  std::shared_ptr<std::atomic<bool>> aborted_;
};

TEST_F(EventStreamTest, RefusedOpeningsBackOffTwoFourEightUpToSixty) {
  store_sign_in();
  cloud_.route("GET", std::string(kEventStreamPath), FakeReply::json(401, R"({"error":"bad token"})"));
  log::LogCapture cap;
  start_stream();
  // Eight openings give the seven gaps compared below.
  ASSERT_TRUE(wait_until([&] { return openings() >= 8; }, 10'000ms));
  const auto first = cloud_.requests().at(0);
  EXPECT_EQ(first.target, "/api/v1/events/stream");
  EXPECT_EQ(first.header("Authorization"), "Bridge " + kToken);
  EXPECT_EQ(first.header("Accept"), "text/event-stream");
  // In scaled seconds: each wait doubles until 64 would pass the ceiling, so 32 is followed by 60,
  // and a second 60 shows that it stays there.
  const int units[] = {2, 4, 8, 16, 32, 60, 60};
  const auto g = gaps();
  for (std::size_t i = 0; i < std::size(units); ++i) {
    const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(units[i] * delay_second_);
    // With a scaled second of 20 ms, for example, the wait of 4 units is 80 ms and may measure
    // from 78 to just under 270 ms. The lower slack covers rounding; the upper leaves room for a
    // busy machine but still tells most steps apart.
    EXPECT_GE(g[i], expected - 2ms) << "wait " << i;
    EXPECT_LT(g[i], expected * 3 / 2 + 150ms) << "wait " << i;
  }
  EXPECT_TRUE(cap.contains(log::kCloudSync, log::Level::Warn,
                           "cloud event stream unavailable: Cloud API error (401) opening event stream"));
  // No stream was ever up, so no "down" may be announced either.
  EXPECT_TRUE(live().empty());
}

TEST_F(EventStreamTest, AnUnreachableServiceIsLoggedAndRetried) {
  start_cloud();
  // The address has to be replaced after start_cloud(), which provides the store, and before the
  // task runs. That is why this test spawns the task itself instead of calling start_stream().
  ASSERT_TRUE(sync().store->save_cloud_config(CloudConfig{"http://127.0.0.1:1", kEmail, kToken}));
  log::LogCapture cap;
  aborted_ = std::make_shared<std::atomic<bool>>(false);
  spawn_detached(sync(), cloud_event_stream_task(sync(), aborted_), "event stream under test");
  // The second warning is the proof of a retry; one alone would also appear if the task gave up.
  ASSERT_TRUE(wait_until([&] {
    std::size_t n = 0;
    for (const auto& l : cap.lines_for(log::kCloudSync))
      n += l.message.starts_with("cloud event stream unavailable: Cannot reach cloud API: ");
    return n >= 2;
  }));
}

TEST_F(EventStreamTest, OneChunkAnnouncesOnceAndRefreshesTheCalendarOnceAfterPublishing) {
  store_sign_in();
  // All three events in the first chunk call for a calendar refresh, yet only one may follow, and
  // only after the chunk's own notices are published. Hence "up" comes before CALENDAR_UPDATED in
  // the expected list.
  cloud_.route("GET", std::string(kEventStreamPath),
               FakeReply::event_stream({{0ms, "event: ready\n\nevent: calendar\n\nevent: impact\ndata: x\n\n"},
                                        {200ms, "event: following\n\n"}}));
  start_stream();
  ASSERT_TRUE(wait_live(3));
  EXPECT_EQ(live(), (std::vector<std::string>{kUp, kCalendarUpdated, R"({"type":"CLOUD_LIVE","event":"following"})"}));
  EXPECT_EQ(calendar_requests(), 1u) << "one refresh for the chunk, none for \"following\"";
  EXPECT_EQ(openings(), 1u) << "the stream stays open";
}

TEST_F(EventStreamTest, MentorNoticesPublishTheirIdAndBadOnesAreDropped) {
  store_sign_in();
  // The middle notice is not JSON. It must vanish without ending the stream, so the third one
  // still arrives over the same connection.
  cloud_.route("GET", std::string(kEventStreamPath),
               FakeReply::event_stream({{0ms, "event: mentor\ndata: {\"mentorId\":\"m-1\"}\n\n"},
                                        {50ms, "event: mentor\ndata: not json\n\n"},
                                        {50ms, "event: mentor\ndata: {\"mentorId\":\"m-2\"}\n\n"}}));
  start_stream();
  ASSERT_TRUE(wait_live(2));
  EXPECT_EQ(live(), (std::vector<std::string>{R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-1"})",
                                              R"({"type":"CLOUD_LIVE","event":"mentor","mentorId":"m-2"})"}));
  EXPECT_EQ(openings(), 1u);
  // Mentor notices do not concern the calendar, so they cause no refresh.
  EXPECT_EQ(calendar_requests(), 0u);
}

// How a connection ends decides the log and whether "down" follows; the next
// opening always comes after the first back-off of 2 seconds.
TEST_F(EventStreamTest, ADroppedStreamSaysDownOnlyAfterUpAndReconnectsAfterTwoSeconds) {
  // Past the cap by its text alone, and without a line end, so it is the unfinished line that
  // trips the limit.
  const std::string too_large = "data: " + std::string(kSseEventLimit + 16, 'x');
  // An empty warning means that the stream ended in an orderly way and no interruption may be
  // logged.
  struct Case {
    const char* name;
    FakeReply stream;
    std::vector<std::string> live;
    std::optional<std::string> warning;
  };
  // The replies with a final true are closed by the server; the others stay open, and the client
  // has to end them. The second case has no "ready", so its calendar event still causes a refresh
  // but no "down" follows.
  const std::vector<Case> cases = {
      {"closed after ready", FakeReply::event_stream({{0ms, "event: ready\n\n"}}, true), {kUp, kCalendarUpdated, kDown},
       std::nullopt},
      {"closed before any notice", FakeReply::event_stream({{0ms, ": hello\n\nevent: calendar\n\n"}}, true),
       {kCalendarUpdated}, std::nullopt},
      {"an event past the cap", FakeReply::event_stream({{0ms, "event: ready\n\n"}, {50ms, too_large}}),
       {kUp, kCalendarUpdated, kDown}, "cloud event stream interrupted: event too large"},
      {"silent past the read limit", FakeReply::event_stream({{0ms, "event: ready\n\n"}}),
       {kUp, kCalendarUpdated, kDown}, "cloud event stream interrupted: timed out reading the reply body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts afresh in one test body, and the order counts: the old task is told to
    // end, then things are stopped, and only then is the sync object released and the recorded
    // state cleared.
    if (aborted_) aborted_->store(true);
    stop();
    sync_.reset();
    live_.clear();
    {
      std::lock_guard lk(mu_);
      openings_.clear();
    }
    ASSERT_TRUE(credentials_.remove(cloud_bridge_token_entry()));
    store_sign_in();
    // The first opening gets the stream and later ones a 503, so a reconnect cannot add a second
    // "up" to the list.
    cloud_.route("GET", std::string(kEventStreamPath), {c.stream, FakeReply::json(503, "{}")});
    log::LogCapture cap;
    start_stream();
    ASSERT_TRUE(wait_until([&] { return openings() >= 2; }));
    // Two units is the first step of the back-off.
    EXPECT_GE(gaps().at(0), std::chrono::duration_cast<std::chrono::milliseconds>(2 * delay_second_));
    // The result is not checked, because the comparison that follows shows which events are
    // missing.
    wait_live(c.live.size());
    EXPECT_EQ(live(), c.live);
    // The 503 on reopening is logged as "unavailable", so only messages about an interrupted
    // stream are gathered.
    std::vector<std::string> interrupted;
    for (const auto& l : cap.lines_for(log::kCloudSync))
      if (l.message.starts_with("cloud event stream interrupted")) interrupted.push_back(l.message);
    EXPECT_EQ(interrupted, c.warning ? std::vector<std::string>{*c.warning} : std::vector<std::string>{});
  }
}

TEST_F(EventStreamTest, ASignOutOrANewTokenDropsTheStreamAfterTheNextChunk) {
  store_sign_in();
  // Must be set before the task starts. It makes the reconnect wait 2 x 20 = 40 ms.
  delay_second_ = 20ms;
  // The ping gives the task a second chunk after 300 ms. That leaves time to change the
  // configuration while the stream is idle, and the change is noticed when the ping arrives.
  cloud_.route("GET", std::string(kEventStreamPath),
               FakeReply::event_stream({{0ms, "event: ready\n\n"}, {300ms, ": ping\n\n"}}));
  start_stream();
  ASSERT_TRUE(wait_live(2));

  // A new token: the next chunk ends the stream, which is opened again with it.
  ASSERT_TRUE(sync().store->save_cloud_config(CloudConfig{cloud_.base_url(), kEmail, "bridge-tok-2"}));
  ASSERT_TRUE(wait_until([&] { return openings() >= 2; }));
  EXPECT_EQ(cloud_.requests().back().header("Authorization"), "Bridge bridge-tok-2");
  // Three more events: "down" for the dropped stream, then "up" and a calendar refresh from the
  // new one.
  ASSERT_TRUE(wait_live(5));
  EXPECT_EQ(live(), (std::vector<std::string>{kUp, kCalendarUpdated, kDown, kUp, kCalendarUpdated}));

  // Signed out: dropped after the next chunk, then polled without requests.
  ASSERT_TRUE(sync().store->wipe_cloud_config());
  // The sixth event is the "down" that follows the sign-out, so after it the task has let go of
  // the stream.
  ASSERT_TRUE(wait_live(6));
  EXPECT_EQ(live().back(), kDown);
  const std::size_t after = cloud_.request_count();
  // 20 units, or 400 ms, cover about two of the ten-unit looks at the configuration, each of which
  // must pass without a request.
  std::this_thread::sleep_for(20 * delay_second_);
  EXPECT_EQ(cloud_.request_count(), after);
}

TEST_F(EventStreamTest, SignedOutItOnlyLooksAtTheConfigurationEveryTenSeconds) {
  cloud_.route("GET", std::string(kEventStreamPath), FakeReply::event_stream({{0ms, "event: ready\n\n"}}));
  start_stream();
  // Longer than the ten units between two looks, so the task has looked again at least once while
  // signed out.
  std::this_thread::sleep_for(15 * delay_second_);
  EXPECT_EQ(cloud_.request_count(), 0u);
  ASSERT_TRUE(sync().store->save_cloud_config(config()));
  const auto signed_in_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return openings() >= 1; }));
  // The sign-in may fall just after a look, so the opening can take a full ten units; the 200 ms
  // are slack for the machine.
  EXPECT_LE(std::chrono::steady_clock::now() - signed_in_at, 10 * delay_second_ + 200ms);
  ASSERT_TRUE(wait_live(1));
  EXPECT_EQ(live().front(), kUp);
}

}  // namespace
}  // namespace cloud_test
