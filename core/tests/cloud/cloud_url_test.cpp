#include <gtest/gtest.h>

#include "mt5_bridge_core/cloud/cloud_api.hpp"
#include "mt5_bridge_core/cloud/cloud_url.hpp"

using namespace mt5_bridge_core;

namespace {

const std::string kInvalid = "API URL is not a valid URL";
const std::string kHttpOnlyLocal = "API URL must use https:// (http:// only for this computer)";
const std::string kHttpsOnly = "API URL must start with https://";
std::string plain() { return "API URL must be a plain server address, like https://" + std::string(cloud_example_address()); }

std::string outcome(std::string_view typed) {
  auto r = validate_api_url(typed);
  return r ? "ok:" + *r : r.error();
}

}  // namespace

TEST(ValidateApiUrl, AcceptsCleansOrRefusesTypedAddresses) {
  struct Case {
    std::string typed;
    std::string expected;  // "ok:<address>" or the message
  } cases[] = {
      // Trimmed and stripped of trailing "/", otherwise exactly as typed.
      {"  https://Host/  ", "ok:https://Host"},
      {"https://host///", "ok:https://host"},
      {"HTTPS://Host", "ok:HTTPS://Host"},
      {"\xC2\xA0https://host\t\n", "ok:https://host"},
      {"https://host/base", "ok:https://host/base"},
      {"https://host:8443/base/", "ok:https://host:8443/base"},
      // http only to this computer, however the loopback address is written.
      {"http://localhost:8080", "ok:http://localhost:8080"},
      {"http://LocalHost", "ok:http://LocalHost"},
      {"http://127.1.2.3", "ok:http://127.1.2.3"},
      {"http://127.1", "ok:http://127.1"},
      {"http://0x7f.0.0.1", "ok:http://0x7f.0.0.1"},
      {"http://[::1]:3000", "ok:http://[::1]:3000"},
      {"http://[0:0:0:0:0:0:0:1]", "ok:http://[0:0:0:0:0:0:0:1]"},
      {"http://192.168.1.10", kHttpOnlyLocal},
      {"http://128.0.0.1", kHttpOnlyLocal},
      {"http://[::2]", kHttpOnlyLocal},
      {"http://localhost.attacker.example", kHttpOnlyLocal},
      {"http://127.0.0.1.attacker.example", kHttpOnlyLocal},
      {"ftp://host", kHttpsOnly},
      {"file:///etc/passwd", kHttpsOnly},
      {"mailto:someone@host", kHttpsOnly},
      {"ws://localhost", kHttpsOnly},
      // Only a scheme, a host, a port and a path.
      {"https://user:secret@host", plain()},
      {"https://user@host", plain()},
      {"https://host/?a=1", plain()},
      {"https://host?", plain()},
      {"https://host/#x", plain()},
      {"http://localhost:8080/?debug", plain()},
      // Not a URL at all.
      {"", kInvalid},
      {"   ", kInvalid},
      {"host.example", kInvalid},
      {"//host.example", kInvalid},
      {"https://", kInvalid},
      {"https:///", kInvalid},
      {"https://ho st", kInvalid},
      {"https://host:99999", kInvalid},
      {"https://host:8a", kInvalid},
      {"http://1.2.3.256", kInvalid},
      {"https://[::1", kInvalid},
      {"https://user@", kInvalid},
      {"https://b\xC3\xBC" "cher.example", kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.typed), c.expected) << "typed: [" << c.typed << "]";
}

TEST(ParseWebUrl, ReadsWhatARequestIsBuiltFrom) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    const char* authority;
    const char* target;
  } cases[] = {
      {"https://Host.Example", "host.example", 443, "host.example", "/"},
      {"https://host:443/x", "host", 443, "host", "/x"},
      {"http://host:8080/base/api/v1/x?account=5#frag", "host", 8080, "host:8080", "/base/api/v1/x?account=5"},
      {"http://h/a/./b/../c d?q=1 2", "h", 80, "h", "/a/c%20d?q=1%202"},
      {"https:\\\\h\\a\\b", "h", 443, "h", "/a/b"},
      {"http://0x7f.1:9/", "127.0.0.1", 9, "127.0.0.1:9", "/"},
      {"http://[0:0::1]:3000/x", "::1", 3000, "[::1]:3000", "/x"},
      {"http://h/x\r\nHost: evil", "h", 80, "h", "/xHost:%20evil"},
  };
  for (const auto& c : cases) {
    auto u = parse_web_url(c.text);
    ASSERT_TRUE(u) << c.text << ": " << u.error();
    EXPECT_EQ(u->host, c.host) << c.text;
    EXPECT_EQ(u->effective_port(), c.port) << c.text;
    EXPECT_EQ(u->authority(), c.authority) << c.text;
    EXPECT_EQ(u->request_target(), c.target) << c.text;
  }
}

TEST(EaRelayHost, MapsTheServiceHostAndKeepsAnyOther) {
  const std::string web(cloud_public_web_host());
  const std::string relay(cloud_ea_relay_host());
  std::string upper = web;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string api_url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1"},
      {"http://[::1]:3000", "::1"},
      {"http://[::1", "::1"},
      {"https://", std::nullopt},
      {"", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://other.example:8443/base?x#y", "other.example"},
      {"other.example:99", "other.example"},
      {"https://" + web, relay},
      {"https://www." + web + "/api", relay},
      {"https://api." + web, "api." + web},
      {"https://" + upper, upper},
  };
  for (const auto& c : cases) EXPECT_EQ(ea_relay_host_from_api_url(c.api_url), c.host) << c.api_url;
}

TEST(CloudTextOperations, EmailUuidAndAccountPath) {
  EXPECT_EQ(normalize_email("  Foo.Bar@Example.COM \n"), "foo.bar@example.com");
  EXPECT_EQ(normalize_email("\xC3\x84" "B@X"), "\xC3\x84" "b@x");  // only ASCII letters change

  struct UuidCase {
    const char* text;
    bool ok;
  } uuids[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-42661417400F", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"{123e4567-e89b-12d3-a456-426614174000}", false},
      {"123e4567e89b12d3a456426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456_426614174000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {"../../../../etc/passwd-aaaaaaaaaaaaaa", false},
  };
  for (const auto& c : uuids) EXPECT_EQ(is_uuid_text(c.text), c.ok) << c.text;

  EXPECT_EQ(path_with_account("/api/v1/discipline-rules", std::nullopt), "/api/v1/discipline-rules");
  EXPECT_EQ(path_with_account("/api/v1/risk-rules", 5123456), "/api/v1/risk-rules?account=5123456");
  EXPECT_EQ(path_with_account("/api/v1/risk-rules", -7), "/api/v1/risk-rules?account=-7");
}

TEST(HttpReasonPhrase, RegisteredCodesOnly) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(http_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http_reason_phrase(413), "Content Too Large");
  EXPECT_EQ(http_reason_phrase(599), std::nullopt);
  EXPECT_EQ(http_reason_phrase(418), std::nullopt);
  EXPECT_EQ(http_reason_phrase(306), std::nullopt);
}
