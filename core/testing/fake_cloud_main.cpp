// fake-cloud: the scripted stand-in for the cloud service as a program, for
// end-to-end tests that run the application against it.
//
//   fake-cloud [--port N] [--script FILE] [--log FILE] [--tls]
//
// Prints its base URL on the first line of standard output once it listens,
// then serves until SIGINT or SIGTERM. Every request is appended to the log
// file (standard output when none) as one JSON line:
//   {"method":"GET","target":"/api/v1/x?a=1","headers":[["Host","..."]],"body":"..."}
// The script is a JSON object:
//   {"routes":[{"method":"GET","path":"/api/v1/x","replies":[REPLY,...]}],
//    "fallback":REPLY}
// REPLY: {"status":200,"reason":"OK","headers":[["Content-Type","text/plain"]],
//         "body":"text" or "json":VALUE, "headDelayMs":0, "contentLength":N,
//         "pieces":[{"delayMs":0,"data":"..."}], "stall":false, "raw":"..."}
// Replies of a route are used in order, the last one repeats. --tls serves
// https with a fresh self-signed certificate for "localhost" and 127.0.0.1.
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "fake_cloud.hpp"
#include "mt5_bridge_core/base/json.hpp"
#include "mt5_bridge_core/base/process_signals.hpp"

using namespace mt5_bridge_core;
using namespace mt5_bridge_core::testing;

namespace {

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "fake-cloud: {}\n", why);
  std::exit(2);
}

std::string string_of(const json::Value& v, std::string_view what) {
  if (!v.is_string()) die(fmt::format("{} must be a string", what));
  return v.text;
}

long long int_of(const json::Value& v, std::string_view what) {
  auto r = json::as_i64(v);
  if (!r) die(fmt::format("{}: {}", what, r.error()));
  return *r;
}

FakeReply reply_of(const json::Value& v) {
  if (!v.is_object()) die("a reply must be an object");
  FakeReply r;
  bool content_type = false;
  for (const auto& [key, val] : v.members) {
    if (key == "status") {
      r.status = static_cast<unsigned>(int_of(val, "status"));
    } else if (key == "reason") {
      r.reason = string_of(val, "reason");
    } else if (key == "headers") {
      if (!val.is_array()) die("headers must be a list of [name, value]");
      for (const auto& h : val.items) {
        if (!h.is_array() || h.items.size() != 2) die("headers must be a list of [name, value]");
        r.headers.emplace_back(string_of(h.items[0], "header name"), string_of(h.items[1], "header value"));
        if (h.items[0].text == "Content-Type" || h.items[0].text == "content-type") content_type = true;
      }
    } else if (key == "body") {
      r.body = string_of(val, "body");
    } else if (key == "json") {
      r.body = json::to_string(val);
    } else if (key == "headDelayMs") {
      r.head_delay = std::chrono::milliseconds(int_of(val, "headDelayMs"));
    } else if (key == "contentLength") {
      r.content_length = static_cast<size_t>(int_of(val, "contentLength"));
    } else if (key == "pieces") {
      if (!val.is_array()) die("pieces must be a list");
      for (const auto& p : val.items) {
        FakePiece piece;
        if (const auto* d = p.find("delayMs")) piece.delay = std::chrono::milliseconds(int_of(*d, "delayMs"));
        if (const auto* d = p.find("data")) piece.bytes = string_of(*d, "data");
        r.pieces.push_back(std::move(piece));
      }
    } else if (key == "stall") {
      if (!val.is_bool()) die("stall must be true or false");
      r.stall = val.boolean;
    } else if (key == "raw") {
      r.raw = string_of(val, "raw");
    } else {
      die(fmt::format("unknown reply key \"{}\"", key));
    }
  }
  if (v.find("json") && !content_type) r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

void load_script(FakeCloud& server, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) die(fmt::format("cannot read {}", file));
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = json::parse(ss.str());
  if (!doc) die(fmt::format("{}: {}", file, doc.error()));
  if (const auto* routes = doc->find("routes")) {
    if (!routes->is_array()) die("routes must be a list");
    for (const auto& route : routes->items) {
      const auto* method = route.find("method");
      const auto* path = route.find("path");
      const auto* replies = route.find("replies");
      if (!method || !path || !replies || !replies->is_array()) die("a route needs method, path and replies");
      std::vector<FakeReply> list;
      for (const auto& r : replies->items) list.push_back(reply_of(r));
      server.route(string_of(*method, "method"), string_of(*path, "path"), std::move(list));
    }
  }
  if (const auto* fb = doc->find("fallback")) {
    FakeReply reply = reply_of(*fb);
    server.fallback([reply](const RecordedRequest&) { return reply; });
  }
}

}  // namespace

int main(int argc, char** argv) {
  mt5_bridge_core::ignore_file_size_signal();
  FakeCloudOptions options;
  std::string script, log_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) die(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    if (arg == "--port") options.port = static_cast<uint16_t>(std::stoi(next()));
    else if (arg == "--script") script = next();
    else if (arg == "--log") log_file = next();
    else if (arg == "--tls") options.tls = make_self_signed_certificate("localhost", "127.0.0.1");
    else die(fmt::format("unknown argument {}", arg));
  }

  // Signals are taken by sigwait below, not by the server's thread.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::ofstream log_out;
  if (!log_file.empty()) {
    log_out.open(log_file, std::ios::app | std::ios::binary);
    if (!log_out) die(fmt::format("cannot write {}", log_file));
  }
  std::ostream& log = log_file.empty() ? std::cout : log_out;
  std::mutex log_mu;

  FakeCloud server(options);
  if (!script.empty()) load_script(server, script);
  server.on_request([&](const RecordedRequest& r) {
    json::Writer w;
    w.begin_object().field("method", r.method).field("target", r.target).key("headers").begin_array();
    for (const auto& [k, v] : r.headers) w.begin_array().value(k).value(v).end_array();
    w.end_array().field("body", r.body).end_object();
    std::lock_guard lock(log_mu);
    log << w.str() << '\n' << std::flush;
  });

  std::cout << server.base_url() << '\n' << std::flush;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
