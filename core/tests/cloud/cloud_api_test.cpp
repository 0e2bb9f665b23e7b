/*
 * Drives the cloud HTTP client through whole exchanges and compares the value or error text a
 * caller ends up with, mostly letter for letter. A test scripts replies on a FakeCloud by method
 * and path, builds a client, and runs each exchange to its end on a private io_context, so the
 * checks that follow are ordinary sequential code. Failures before a reply head arrives come back
 * from send(), later ones from the reply reader, and the helpers fold both into one string. What
 * reached the server is then read from its recorded requests, where a count of zero shows that a
 * refusal came before anything was sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "fake_cloud.hpp"
#include "temp_dir.hpp"
#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_records.hpp"
#include "mt5_bridge_core/base/log.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Blocks the calling thread until the coroutine ends and hands back its result. The result passes
// through an optional, so T needs no default constructor. The spawned lambda refers to locals of
// this function, which is sound because run() returns only once that work has finished.
template <class T>
T run_sync(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      [](std::exception_ptr e) {
        // An exception thrown in a completion handler leaves through io.run(), so it reaches the
        // caller here and the empty optional below is not read.
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

// Uses the API client's own settings unless a test passes others. The check is an EXPECT because
// ASSERT macros return without a value and so cannot be used in a function that returns one.
CloudHttpClient make_client(CloudHttpSettings s = cloud_api_client_settings()) {
  auto c = CloudHttpClient::create(std::move(s));
  EXPECT_TRUE(c) << c.error();
  return std::move(*c);
}

// Sets only the limit on the whole exchange; the connect and read limits keep their defaults.
CloudHttpSettings api_limit(std::chrono::milliseconds total) {
  CloudHttpSettings s;
  s.total_timeout = total;
  return s;
}

// Sets the connect and per-read limits and leaves the total at its default, so a steady stream may
// run for longer than both together.
CloudHttpSettings stream_limits(std::chrono::milliseconds connect, std::chrono::milliseconds read) {
  CloudHttpSettings s;
  s.connect_timeout = connect;
  s.read_timeout = read;
  return s;
}

// The road every caller takes: send, format a send failure, read the reply.
template <class Decode>
auto exchange(CloudRequest req, Decode decode) -> std::invoke_result_t<Decode, const json::Value&> {
  // The request and the decoder are parameters, not captures: parameters are moved into the
  // coroutine frame and live as long as it does, while captures would live only as long as the
  // lambda object.
  return run_sync([](CloudRequest req, Decode decode) -> asio::awaitable<std::invoke_result_t<Decode, const json::Value&>> {
    auto reply = co_await req.send();
    // A send failure has an error type of its own. Turning it into text here adds the "Cannot
    // reach cloud API: " prefix and lets both stages share one Result type.
    if (!reply) co_return err(cloud_format_value(std::move(reply).take_error()));
    co_return co_await read_cloud_json_reply(std::move(*reply), decode);
  }(std::move(req), decode));
}

// A decoder that accepts whatever parsed, so the only errors left are those of sending and of the
// reader itself.
Result<json::Value> as_value(const json::Value& v) { return v; }

// Folds an outcome into one comparable string. The "ok:" prefix keeps a returned value from being
// mistaken for an error message. Numbers keep their spelling, so a body with 2.50 gives 2.50 and
// not 2.5.
std::string get_json_outcome(const CloudHttpClient& client, const std::string& url) {
  auto r = exchange(client.request(HttpMethod::Get, url), as_value);
  return r ? "ok:" + json::to_string(*r) : r.error();
}

// Starts counting when it is constructed, so declare it directly before the call being timed. The
// steady clock is not moved by changes to the system time.
struct Elapsed {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::milliseconds ms() const {
    // The cast cuts off fractions: 249.9 ms reads as 249, which matters for lower bounds.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  }
};

// The base path goes straight after the server's address, so it needs its own leading slash and no
// trailing one. The default token is what the request tests expect to see as "Bridge tok-123".
CloudConfig config_for(const FakeCloud& server, std::string base_path = "", std::string token = "tok-123") {
  return CloudConfig{server.base_url() + base_path, "trader@example.com", std::move(token)};
}

}  // namespace

// A 2xx status leads to parsing the body, and any other status listed here to an error naming the
// code. The text after the code is the body's "error" value if that is a string given once;
// otherwise it is the standard reason phrase, or plain "error" for a code without one in the
// table, such as 599 or 418.
TEST(CloudReplyReader, TurnsScriptedRepliesIntoValuesOrMessages) {
  FakeCloud server;
  // The body spells "Bad gateway" and the expected message "Bad Gateway", which shows that the
  // text comes from the status and not from the page.
  FakeReply html = FakeReply::text(502, "text/html", "<html><body>Bad gateway</body></html>");
  // 204 counts as success, so its missing body is still parsed and fails as an early end at column
  // 0.
  FakeReply no_content;
  no_content.status = 204;
  // The document is cut in the middle of an object, so it parses only if the pieces are joined
  // first.
  FakeReply chunked;
  chunked.headers = {{"Content-Type", "application/json"}};
  chunked.pieces = {{0ms, "{\"a\":"}, {5ms, "[1,2.50]"}, {5ms, "}"}};
  // The path serves as route and as failure label, so it must be unique within the table. Columns
  // in the parse errors count the bytes read: {"a":[1, has 8, so its early end is reported at
  // column 8, while <html> fails on its first byte, at column 1.
  struct Case {
    std::string path;
    FakeReply reply;
    std::string expected;
  } cases[] = {
      {"/ok", FakeReply::json(200, R"({"a":1,"b":"x"})"), R"(ok:{"a":1,"b":"x"})"},
      {"/created", FakeReply::json(201, "[true]"), "ok:[true]"},
      {"/chunked", chunked, R"(ok:{"a":[1,2.50]})"},
      {"/unauthorized", FakeReply::json(401, R"({"error":"Invalid bridge token","code":"x"})"),
       "Cloud API error (401): Invalid bridge token"},
      {"/html", html, "Cloud API error (502): Bad Gateway"},
      {"/no-error-key", FakeReply::json(404, R"({"message":"nothing here"})"), "Cloud API error (404): Not Found"},
      {"/error-not-text", FakeReply::json(500, R"({"error":42})"), "Cloud API error (500): Internal Server Error"},
      {"/twice", FakeReply::json(400, R"({"error":"a","error":"b"})"), "Cloud API error (400): Bad Request"},
      {"/unregistered", FakeReply::json(599, ""), "Cloud API error (599): error"},
      {"/teapot", FakeReply::json(418, "short and stout"), "Cloud API error (418): error"},
      {"/redirect", FakeReply::json(301, ""), "Cloud API error (301): Moved Permanently"},
      {"/empty", FakeReply::json(200, ""), "Unexpected cloud API response: EOF while parsing a value at line 1 column 0"},
      {"/incomplete", FakeReply::json(200, R"({"a":[1,)"),
       "Unexpected cloud API response: EOF while parsing a value at line 1 column 8"},
      {"/not-json", FakeReply::text(200, "text/html", "<html>"),
       "Unexpected cloud API response: expected value at line 1 column 1"},
      {"/no-content", no_content, "Unexpected cloud API response: EOF while parsing a value at line 1 column 0"},
  };
  // All routes are set up before the first request. One client then serves every case, so a
  // refused or malformed reply must not disturb the exchange after it.
  for (const auto& c : cases) server.route("GET", c.path, c.reply);
  auto client = make_client();
  for (const auto& c : cases) EXPECT_EQ(get_json_outcome(client, server.base_url() + c.path), c.expected) << c.path;
}

// Well-formed JSON of the wrong shape must name the field that is absent, in the same wording as a
// syntax error.
TEST(CloudReplyReader, DecodesTheExpectedRecordOrNamesWhatIsWrong) {
  FakeCloud server;
  server.route("POST", "/api/v1/auth/login", FakeReply::json(200, R"({"user":{"id":7}})"));
  server.route("GET", "/api/v1/drawing-templates", FakeReply::json(200, R"({"items":[]})"));
  server.route("POST", "/api/v1/auth/bridge-token", FakeReply::json(200, R"({"bridgeToken":"b-1","user":{}})"));
  auto client = make_client();
  const std::string base = server.base_url();

  // A missing field is known only when the object closes, so the position is that of the last
  // brace: {"user":{"id":7}} is 17 bytes long, hence column 17.
  auto session = exchange(client.request(HttpMethod::Post, base + "/api/v1/auth/login"), decode_session_response);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "Unexpected cloud API response: missing field `token` at line 1 column 17");

  // The same rule with a 12-byte body: an unknown key such as "items" is passed over, and the
  // absence of "templates" is what gets reported.
  auto templates =
      exchange(client.request(HttpMethod::Get, base + "/api/v1/drawing-templates"), decode_drawing_templates_response);
  ASSERT_FALSE(templates);
  EXPECT_EQ(templates.error(), "Unexpected cloud API response: missing field `templates` at line 1 column 12");

  // The extra "user" object does not stand in the way of a record whose required field is there.
  auto bridge =
      exchange(client.request(HttpMethod::Post, base + "/api/v1/auth/bridge-token"), decode_bridge_token_response);
  ASSERT_TRUE(bridge) << bridge.error();
  EXPECT_EQ(bridge->bridge_token, "b-1");
}

TEST(CloudReplyReader, InterimRepliesBeforeTheFinalOneAreSkipped) {
  FakeCloud server;
  FakeReply interim;
  // Raw replies carry their own status lines, which allows several heads in one reply. The final
  // body {"a":1} is 7 bytes, as its Content-Length says.
  interim.raw =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
  FakeReply refusal;
  // The outcome must follow the last status, 401, and read its 16-byte body; taking 102 for the
  // answer would lose the refusal.
  refusal.raw =
      "HTTP/1.1 102 Processing\r\n\r\n"
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 16\r\n\r\n{\"error\":\"Nope\"}";
  server.route("GET", "/interim", interim);
  server.route("GET", "/interim-refusal", refusal);
  auto client = make_client();
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/interim"), R"(ok:{"a":1})");
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/interim-refusal"), "Cloud API error (401): Nope");
}

TEST(CloudRequestShape, AppendsThePathAndCarriesOneBridgeAuthorization) {
  FakeCloud server;
  server.route("GET", "/base/api/v1/risk-rules", FakeReply::json(200, "{}"));
  server.route("POST", "/base/api/v1/alerts/notify", FakeReply::json(200, "{}"));
  auto client = make_client();
  // With a base path in the configuration, the request path must be appended to it and not replace
  // it.
  const CloudConfig cfg = config_for(server, "/base");
  // Must exist before the exchanges, since the last check of this test is that they log nothing.
  log::LogCapture capture;

  // The account number is added to the path as a query, giving ?account=42 on the wire.
  auto get = exchange(authorized_request(client, HttpMethod::Get, cfg, path_with_account("/api/v1/risk-rules", 42)),
                      as_value);
  ASSERT_TRUE(get) << get.error();
  auto post = authorized_request(client, HttpMethod::Post, cfg, "/api/v1/alerts/notify");
  // Values are form-encoded: a space becomes +, and & = / become %26 %3D %2F. The accented letter
  // is two bytes in UTF-8, so it becomes %C3%A9. Without this the & and = inside the note would
  // read as another parameter.
  post.query({{"kind", "price alert"}, {"note", "a&b=c/é"}});
  // The level must arrive as 1.10; a trip through a floating-point number would shorten it to 1.1.
  post.json_body(*json::parse(R"({"symbol":"EURUSD","level":1.10})"));
  auto posted = exchange(std::move(post), as_value);
  ASSERT_TRUE(posted) << posted.error();

  // The exchanges ran one after the other, so index 0 is the GET and index 1 the POST.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/base/api/v1/risk-rules?account=42");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/base/api/v1/alerts/notify?kind=price+alert&note=a%26b%3Dc%2F%C3%A9");
  EXPECT_EQ(reqs[1].body, R"({"symbol":"EURUSD","level":1.10})");
  EXPECT_EQ(reqs[1].header_values("Content-Type"), std::vector<std::string>{"application/json"});
  // header_values gives every occurrence of a header, so comparing with a one-element list also
  // fails if a header is sent twice.
  for (const auto& r : reqs) {
    EXPECT_EQ(r.header_values("Authorization"), std::vector<std::string>{"Bridge tok-123"}) << r.target;
    EXPECT_EQ(r.header_values("User-Agent"), std::vector<std::string>{"Vantorix-Desktop/0.1.0"});
    EXPECT_EQ(r.header_values("Host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  }
  // The client keeps the token and every header to the wire.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CloudRequestShape, HeaderValueWithLineBreakOrNulIsNeverSent) {
  FakeCloud server;
  server.route("GET", "/api/v1/x", FakeReply::json(200, "{}"));
  auto client = make_client();
  // The last token is built with an explicit length of 7, because a string made from the bare
  // literal would end at the NUL and come out as a plain "abc".
  for (std::string token : {std::string("abc\r\nX-Injected: 1"), std::string("abc\ndef"), std::string("abc\rdef"),
                            std::string("abc\0def", 7)}) {
    auto r = exchange(authorized_request(client, HttpMethod::Get, config_for(server, "", token), "/api/v1/x"), as_value);
    ASSERT_FALSE(r);
    // The message names the header but not its value, which is the token.
    EXPECT_EQ(r.error(), "Cannot reach cloud API: invalid value for header Authorization");
  }
  // Checked once after all four tokens: not one of them may have produced a request.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CloudRequestShape, HeaderTooLargeForTheWireIsAFailureToSendNotAnException) {
  FakeCloud server;
  server.route("GET", "/api/v1/x", FakeReply::json(200, "{}"));
  auto client = make_client();
  // Two sizes, 64 KiB and 1 MiB, must fail in the same way. A thrown exception would leave through
  // run_sync and fail the test.
  for (std::size_t size : {std::size_t{64} * 1024, std::size_t{1024} * 1024}) {
    std::string token(size, 'a');
    auto r = exchange(authorized_request(client, HttpMethod::Get, config_for(server, "", token), "/api/v1/x"), as_value);
    ASSERT_FALSE(r) << size;
    // rfind with start position 0 matches only at the beginning, so this is a prefix test; the
    // rest of the message is left open.
    EXPECT_EQ(r.error().rfind("Cannot reach cloud API: cannot build the request: ", 0), 0u) << r.error();
    // The token is nothing but the letter a, so four in a row would show that part of it was
    // copied into the message.
    EXPECT_EQ(r.error().find("aaaa"), std::string::npos) << "the value is not echoed";
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// The exchange starts only when awaited: the request may be gone by then, or
// sent a second time.
TEST(CloudRequestShape, AnExchangeOwnsWhatItSendsWhateverBecomesOfTheRequest) {
  FakeCloud server;
  server.route("GET", "/api/v1/x", FakeReply::json(200, R"({"n":1})"));
  server.route("POST", "/api/v1/y", FakeReply::json(200, R"({"n":2})"));
  auto client = make_client();
  // Reduces a reply to its status, so that one list of strings can hold successes and failures
  // alike.
  auto outcome = [](Result<CloudResponse> r) { return r ? std::to_string(r->status()) : r.error(); };
  const auto results = run_sync([](CloudHttpClient client, std::string base,
                                   auto outcome) -> asio::awaitable<std::vector<std::string>> {
    // The request is destroyed when this lambda returns, before its exchange has begun. The
    // exchange must therefore hold its own copy of the URL, the header and the client state it
    // uses.
    auto deferred = [&] {
      CloudRequest req = client.request(HttpMethod::Get, base + "/api/v1/x");
      req.header("X-Probe", "deferred");
      return req.send();
    }();
    std::vector<std::string> out;
    out.push_back(outcome(co_await std::move(deferred)));
    CloudRequest twice = client.request(HttpMethod::Post, base + "/api/v1/y");
    twice.query({{"k", "v"}}).body("abc", "text/plain");
    // Both exchanges are made before either is awaited. If the first took the body or query out of
    // the request instead of copying them, the second would go out without them.
    auto first = twice.send();
    auto second = twice.send();
    out.push_back(outcome(co_await std::move(first)));
    out.push_back(outcome(co_await std::move(second)));
    co_return out;
  }(client, server.base_url(), outcome));
  EXPECT_EQ(results, (std::vector<std::string>{"200", "200", "200"}));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].target, "/api/v1/x");
  EXPECT_EQ(reqs[0].header_values("X-Probe"), std::vector<std::string>{"deferred"});
  // Requests 1 and 2 are the two sends of the same request and must not differ in target, body or
  // content type.
  for (int i : {1, 2}) {
    EXPECT_EQ(reqs[i].target, "/api/v1/y?k=v") << i;
    EXPECT_EQ(reqs[i].body, "abc") << i;
    EXPECT_EQ(reqs[i].header_values("Content-Type"), std::vector<std::string>{"text/plain"}) << i;
  }
}

TEST(CloudHttpClient, ReportsConnectionFailuresAsUnreachable) {
  // Port 0 makes the system pick a free port. The acceptor closes at the end of the block, leaving
  // a number on which nothing listens, so that connecting is refused at once.
  uint16_t closed_port;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  auto client = make_client();
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/api/v1/x";
  EXPECT_EQ(get_json_outcome(client, url),
            "Cannot reach cloud API: error connecting to http://127.0.0.1:" + std::to_string(closed_port) +
                ": Connection refused");
  // An unsupported scheme and a port above 65535 are found in the URL itself, yet they are
  // reported with the same prefix as a network failure.
  EXPECT_EQ(get_json_outcome(client, "ftp://127.0.0.1/x"), "Cannot reach cloud API: unsupported URL scheme \"ftp\"");
  EXPECT_EQ(get_json_outcome(client, "http://127.0.0.1:99999/x"), "Cannot reach cloud API: invalid URL: invalid port number");

  // Here the connection is made and then ends without a reply head, which has a message of its
  // own, distinct from a refused connection.
  FakeCloud server;
  FakeReply hang_up;
  hang_up.raw = "";
  server.route("GET", "/x", hang_up);
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/x"),
            "Cannot reach cloud API: connection to " + server.base_url() + " closed before a reply arrived");
}

// The two clients are limited in opposite ways. Ordinary calls have 20 s for everything; a stream
// has no total, since it is meant to stay open, but 10 s to connect and 70 s for each read.
TEST(CloudHttpClient, FixedClientSettings) {
  auto clients = build_cloud_http_clients();
  const auto& api = clients.api_client.settings();
  const auto& stream = clients.stream_client.settings();
  EXPECT_EQ(api.user_agent, "Vantorix-Desktop/0.1.0");
  EXPECT_EQ(api.total_timeout, std::chrono::milliseconds(20000));
  EXPECT_EQ(api.connect_timeout, std::nullopt);
  EXPECT_EQ(api.read_timeout, std::nullopt);
  EXPECT_EQ(stream.user_agent, "Vantorix-Desktop/0.1.0");
  EXPECT_EQ(stream.total_timeout, std::nullopt);
  EXPECT_EQ(stream.connect_timeout, std::chrono::milliseconds(10000));
  EXPECT_EQ(stream.read_timeout, std::chrono::milliseconds(70000));
  // 32 MiB, or 33,554,432 bytes.
  EXPECT_EQ(api.body_limit, 32u * 1024 * 1024);
}

// One limit of 300 ms runs across connecting, head and body. The stage at which it expires decides
// the wording: before the head it is a failure to reach the service, after it an unexpected
// response.
TEST(CloudHttpClient, WholeExchangeLimitCoversHeadAndBody) {
  FakeCloud server;
  FakeReply slow_head = FakeReply::json(200, "{}");
  slow_head.head_delay = 2s;
  FakeReply slow_pieces;
  // Each delay counts from the piece before, so the body needs 4 x 150 = 600 ms although no single
  // wait exceeds 150 ms.
  slow_pieces.pieces = {{0ms, "["}, {150ms, "1,"}, {150ms, "2,"}, {150ms, "3,"}, {150ms, "4]"}};
  server.route("GET", "/slow-head", slow_head);
  server.route("GET", "/stalled", FakeReply::stalled_body(200, R"({"a":)", 100));
  server.route("GET", "/slow-pieces", slow_pieces);
  auto client = make_client(api_limit(300ms));

  Elapsed t1;
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/slow-head"),
            "Cannot reach cloud API: timed out waiting for the reply from " + server.base_url());
  // Well below the 2 s head delay, so the client gave up by itself and did not wait for the head.
  EXPECT_LT(t1.ms(), 1500ms);
  Elapsed t2;
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/stalled"),
            "Unexpected cloud API response: timed out reading the reply body");
  // The lower bound shows that the time was spent waiting; it lies a little under 300 ms to allow
  // for timer and rounding error.
  EXPECT_GE(t2.ms(), 250ms);
  EXPECT_LT(t2.ms(), 1500ms);
  // Every piece comes well within the limit, the whole body does not.
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/slow-pieces"),
            "Unexpected cloud API response: timed out reading the reply body");
}

TEST(CloudHttpClient, StreamLimitIsPerWaitNotPerExchange) {
  FakeCloud server;
  // Five pieces 100 ms apart take about 400 ms, more than the 250 ms read limit, yet each wait
  // stays below it. The final true closes the stream after the last piece.
  server.route("GET", "/steady", FakeReply::event_stream({{0ms, "a"}, {100ms, "b"}, {100ms, "c"}, {100ms, "d"}, {100ms, "e"}}, true));
  // The second piece comes after 1500 ms, far beyond the read limit, so it must not be seen.
  server.route("GET", "/gap", FakeReply::event_stream({{0ms, ": hello\n\n"}, {1500ms, "late"}}));
  FakeReply slow_head = FakeReply::json(200, "{}");
  slow_head.head_delay = 1500ms;
  server.route("GET", "/slow-head", slow_head);
  auto client = make_client(stream_limits(200ms, 250ms));

  // Collects the chunks together with the way the stream ended: "end" for an orderly close,
  // otherwise the error text. Chunks received before an error are kept.
  auto read_all = [&](const std::string& path) {
    return run_sync([](CloudHttpClient c, std::string url) -> asio::awaitable<std::pair<std::vector<std::string>, std::string>> {
      std::vector<std::string> chunks;
      auto reply = co_await c.request(HttpMethod::Get, url).header("Accept", "text/event-stream").send();
      if (!reply) co_return std::pair{chunks, cloud_format_value(std::move(reply).take_error())};
      while (true) {
        auto chunk = co_await reply->read_chunk();
        if (!chunk) co_return std::pair{chunks, chunk.error()};
        // A chunk has two layers: a failed Result is an error, while a successful one holding an
        // empty optional is the end of the body. The order of the two tests matters, as the inner
        // layer exists only on success.
        if (!*chunk) co_return std::pair{chunks, std::string("end")};
        chunks.push_back(std::move(**chunk));
      }
    }(client, server.base_url() + path));
  };

  Elapsed t;
  auto [steady, steady_end] = read_all("/steady");
  EXPECT_GE(t.ms(), 350ms);  // longer than one wait is allowed
  EXPECT_EQ(steady, (std::vector<std::string>{"a", "b", "c", "d", "e"}));  // each piece as it arrived
  EXPECT_EQ(steady_end, "end");

  auto [gap, gap_end] = read_all("/gap");
  EXPECT_EQ(gap, std::vector<std::string>{": hello\n\n"});
  EXPECT_EQ(gap_end, "timed out reading the reply body");

  // Waiting for the head is limited as well, and a time-out there is a send failure, so no chunk
  // was read.
  auto [none, head_end] = read_all("/slow-head");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(head_end, "Cannot reach cloud API: timed out waiting for the reply from " + server.base_url());
  EXPECT_EQ(server.requests().at(0).header("Accept"), "text/event-stream");
}

TEST(CloudHttpClient, ConnectLimitCoversTheTlsHandshake) {
  // The kernel completes the TCP handshake on a listening socket nobody
  // accepts from, so the client then waits for a TLS reply that never comes.
  asio::io_context io;
  // Constructing the acceptor already binds and listens; the io_context is never run, so nothing
  // is ever accepted.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string where = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  // The read limit of 10 s lies far above the 2 s checked below, so only the 200 ms connect limit
  // can end the wait in time.
  auto client = make_client(stream_limits(200ms, 10s));
  Elapsed t;
  EXPECT_EQ(get_json_outcome(client, where + "/api/v1/events/stream"),
            "Cannot reach cloud API: timed out in the TLS handshake with " + where);
  EXPECT_LT(t.ms(), 2s);
}

TEST(CloudHttpClient, BodyLargerThanTheCapIsRefused) {
  FakeCloud server;
  // 2000 letters and two quotes make the 2002 bytes named in the message.
  const std::string big = "\"" + std::string(2000, 'x') + "\"";
  FakeReply chunked;
  // The pieces hold 1000 and 1002 bytes. The first fits under 1024 and the second goes over, so
  // the cap must be applied to the running sum; with no length declared, the message cannot give a
  // total.
  chunked.pieces = {{0ms, big.substr(0, 1000)}, {0ms, big.substr(1000)}};
  server.route("GET", "/declared", FakeReply::json(200, big));
  server.route("GET", "/chunked", chunked);
  server.route("GET", "/refusal", FakeReply::json(500, big));
  CloudHttpSettings s = cloud_api_client_settings();
  s.body_limit = 1024;
  auto client = make_client(s);
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/declared"),
            "Unexpected cloud API response: reply body of 2002 bytes exceeds the limit of 1024 bytes");
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/chunked"),
            "Unexpected cloud API response: reply body exceeds the limit of 1024 bytes");
  // With an error status, an oversized body costs only the detail text; the status is still
  // reported.
  EXPECT_EQ(get_json_outcome(client, server.base_url() + "/refusal"), "Cloud API error (500): Internal Server Error");
}

TEST(CloudTls, VerifiesTheCertificateAndTheHostName) {
  // A self-signed certificate is its own issuer, so adding it to the trusted set is enough to make
  // its chain valid.
  const PemCertificate localhost_cert = make_self_signed_certificate("localhost");
  FakeCloud server({.tls = localhost_cert});
  server.route("GET", "/api/v1/x", FakeReply::json(200, R"({"ok":true})"));
  const std::string by_name = "https://localhost:" + std::to_string(server.port());
  const std::string by_ip = "https://127.0.0.1:" + std::to_string(server.port());

  // Not in the trust store: refused before any request (and its token) is sent.
  auto untrusting = make_client();
  EXPECT_EQ(get_json_outcome(untrusting, by_name + "/api/v1/x"),
            "Cannot reach cloud API: TLS handshake with " + by_name +
                " failed: certificate verify failed: self-signed certificate");
  EXPECT_EQ(server.request_count(), 0u);

  CloudHttpSettings s = cloud_api_client_settings();
  // From here on the chain is accepted, which leaves the name check as the only reason to fail.
  s.extra_trusted_ca_pem = localhost_cert.cert_pem;
  auto trusting = make_client(s);
  // Trusted, but issued for another name than the one connected to.
  EXPECT_EQ(get_json_outcome(trusting, by_ip + "/api/v1/x"),
            "Cannot reach cloud API: TLS handshake with " + by_ip +
                " failed: certificate verify failed: IP address mismatch");
  EXPECT_EQ(server.request_count(), 0u);
  // The same client succeeds after a failed handshake, so a refusal leaves no lasting mark on it.
  EXPECT_EQ(get_json_outcome(trusting, by_name + "/api/v1/x"), R"(ok:{"ok":true})");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v1/x");
}

// The system's trust store is read at the client's first https exchange, not
// when the client is made (at start, signed out or not): a store that gains
// the server's certificate in between is the one the exchange trusts. The
// store is the file that SSL_CERT_FILE names.
TEST(CloudTls, TheSystemTrustStoreIsReadAtTheFirstHttpsExchange) {
  const PemCertificate cert = make_self_signed_certificate("localhost");
  FakeCloud server({.tls = cert});
  server.route("GET", "/x", FakeReply::json(200, R"({"ok":true})"));
  const std::filesystem::path dir = vantorix_testing::temp_dir("vantorix-trust-store-");
  const std::filesystem::path store = dir / "ca.pem";
  const char* before = std::getenv("SSL_CERT_FILE");
  // Copied into a string because the pointer from getenv may no longer be valid after the setenv
  // below.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  // The file does not exist yet. A client that read the store on creation would find nothing there
  // and fail the exchange.
  setenv("SSL_CERT_FILE", store.c_str(), 1);

  auto client = make_client();
  // The temporary stream closes at the end of the statement, so the certificate is on disk before
  // the exchange begins.
  std::ofstream(store) << cert.cert_pem;
  EXPECT_EQ(get_json_outcome(client, "https://localhost:" + std::to_string(server.port()) + "/x"), R"(ok:{"ok":true})");

  // The environment belongs to the whole process, so later tests must find it as it was; a
  // variable that was unset is removed again, not left empty.
  if (saved) setenv("SSL_CERT_FILE", saved->c_str(), 1);
  else unsetenv("SSL_CERT_FILE");
  std::filesystem::remove_all(dir);
}

TEST(CloudTls, NameMismatchOnATrustedCertificateFails) {
  const PemCertificate cert = make_self_signed_certificate("other.example");
  FakeCloud server({.tls = cert});
  server.route("GET", "/x", FakeReply::json(200, "{}"));
  CloudHttpSettings s = cloud_api_client_settings();
  // The certificate is trusted so that the failure can only come from the name: it was issued for
  // other.example, and the client connects to localhost.
  s.extra_trusted_ca_pem = cert.cert_pem;
  const std::string url = "https://localhost:" + std::to_string(server.port());
  EXPECT_EQ(get_json_outcome(make_client(s), url + "/x"),
            "Cannot reach cloud API: TLS handshake with " + url + " failed: certificate verify failed: hostname mismatch");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(CloudHttpClient, ConcurrentRequestsShareOneClientAndSuspendOnlyTheirTask) {
  FakeCloud server;
  FakeReply slow = FakeReply::json(200, R"("slow")");
  slow.head_delay = 300ms;
  server.route("GET", "/slow", slow);
  server.route("GET", "/fast", FakeReply::json(200, R"("fast")"));
  auto client = make_client();

  // A single thread runs this context, so a request that blocked while waiting for its head would
  // hold up the other one.
  asio::io_context io;
  std::vector<std::string> finished;
  auto fetch = [&](std::string path) -> asio::awaitable<void> {
    auto reply = co_await client.request(HttpMethod::Get, server.base_url() + path).send();
    // A failed send adds nothing, and the final comparison then fails for want of an entry.
    if (!reply) co_return;
    auto v = co_await read_cloud_json_value(std::move(*reply));
    finished.push_back(v ? v->text : v.error());
  };
  // The slow request starts first, so blocking behaviour would give the order slow, fast. Only a
  // suspended wait lets the other finish ahead of it.
  asio::co_spawn(io, fetch("/slow"), asio::detached);
  asio::co_spawn(io, fetch("/fast"), asio::detached);
  io.run();
  EXPECT_EQ(finished, (std::vector<std::string>{"fast", "slow"}));
}

// The application runs the client on several worker threads. A read cut off
// by its limit must say so on every one of them, never as a bare
// cancellation of the read.
TEST(CloudHttpClient, ReadLimitsOnSeveralWorkerThreadsReportTheTimeOut) {
  FakeCloud server;
  // One piece and then silence on an open connection, so every follower that gets a head ends on
  // the read limit.
  server.route("GET", "/quiet", FakeReply::event_stream({{0ms, ": hello\n\n"}}));
  // Connecting is given a generous 5 s, so that opening 64 connections at once does not run into
  // that limit and cloud the result.
  auto client = make_client(stream_limits(5000ms, 200ms));

  asio::io_context io;
  std::mutex mu;
  std::vector<std::string> ends;
  auto follow = [&]() -> asio::awaitable<void> {
    std::string end;
    auto reply = co_await client.request(HttpMethod::Get, server.base_url() + "/quiet").send();
    if (!reply) {
      // This is the plain error, not passed through cloud_format_value, which is why the check
      // below looks for its text without the usual prefix.
      end = reply.error();
    } else {
      for (;;) {
        auto chunk = co_await reply->read_chunk();
        if (!chunk) {
          end = chunk.error();
          break;
        }
        if (!*chunk) {
          end = "end";
          break;
        }
      }
    }
    // The coroutines may finish on different workers, so the shared list needs the lock.
    std::lock_guard lk(mu);
    ends.push_back(end);
  };
  constexpr int kStreams = 64;
  // Spawned before the workers start: run() returns at once when it has no work, and a thread
  // started too early could leave straight away.
  for (int i = 0; i < kStreams; ++i) asio::co_spawn(io, follow(), asio::detached);
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back([&] { io.run(); });
  // After the joins no other thread touches the list, so it is read without the lock.
  for (auto& w : workers) w.join();
  ASSERT_EQ(ends.size(), static_cast<std::size_t>(kStreams));
  // On a loaded machine a head may miss its limit too; that is a time-out
  // as well. A bare cancellation, at either stage, is the fault.
  std::size_t body_timeouts = 0;
  for (const auto& e : ends) {
    if (e == "timed out reading the reply body") ++body_timeouts;
    else EXPECT_TRUE(e.starts_with("timed out waiting for the reply from ")) << e;
  }
  // If every stream had failed at its head, the loop would pass without the read limit having been
  // tried at all.
  EXPECT_GT(body_timeouts, 0u);
}
