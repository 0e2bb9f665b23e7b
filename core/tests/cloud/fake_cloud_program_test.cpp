// The stand-alone fake service that end-to-end tests start as a program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mt5_bridge_core/cloud/cloud_api.hpp"

using namespace mt5_bridge_core;
namespace asio = boost::asio;

#ifdef VANTORIX_FAKE_CLOUD_BIN

TEST(FakeCloudProgram, ServesItsScriptAndLogsEveryRequest) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("fake-cloud-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "script.json", log_file = dir / "requests.jsonl";
  std::ofstream(script) << R"({"routes":[{"method":"GET","path":"/api/v1/risk-rules",
    "replies":[{"status":200,"json":{"n":1}},{"status":401,"json":{"error":"Invalid bridge token"}}]}]})";

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(VANTORIX_FAKE_CLOUD_BIN, "fake-cloud", "--script", script.c_str(), "--log", log_file.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string first_line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') first_line.push_back(c);
  ASSERT_EQ(first_line.rfind("http://127.0.0.1:", 0), 0u) << first_line;

  auto client = CloudHttpClient::create(cloud_api_client_settings());
  ASSERT_TRUE(client);
  const CloudConfig cfg{first_line, "a@b.example", "tok"};
  std::vector<std::string> outcomes;
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto reply = co_await authorized_request(*client, HttpMethod::Get, cfg, "/api/v1/risk-rules?account=1").send();
      if (!reply) { outcomes.push_back(cloud_format_value(std::move(reply).take_error())); continue; }
      auto v = co_await read_cloud_json_value(std::move(*reply));
      outcomes.push_back(v ? json::to_string(*v) : v.error());
    }
  }, [](std::exception_ptr e) { if (e) std::rethrow_exception(e); });
  io.run();

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  close(out[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(outcomes, (std::vector<std::string>{R"({"n":1})", "Cloud API error (401): Invalid bridge token",
                                                "Cloud API error (401): Invalid bridge token"}));

  std::ifstream in(log_file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    auto v = json::parse(line);
    ASSERT_TRUE(v) << line;
    EXPECT_EQ(v->find("method")->text, "GET");
    EXPECT_EQ(v->find("target")->text, "/api/v1/risk-rules?account=1");
    ++lines;
  }
  EXPECT_EQ(lines, 3);
  fs::remove_all(dir);
}

#endif
