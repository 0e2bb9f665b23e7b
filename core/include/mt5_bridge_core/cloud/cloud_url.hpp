#pragma once
// The URL reader shared by the service-address check and the HTTP client, so
// that an address accepted when the user types it is read the same way when
// a request is built from it. It follows the browser (WHATWG) rules for the
// parts an HTTP(S) service address uses: scheme and host lower-cased, any run
// of "/" or "\" after "http:" / "https:" accepted, tab and line breaks
// dropped, IPv4 shorthand ("127.1", "0x7f.1") read as an address, IPv6 in
// brackets, default ports dropped, "." and ".." path segments resolved,
// unsafe characters in path and query percent-encoded. Hosts outside ASCII
// (which would need IDNA) are refused.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mt5_bridge_core/base/result.hpp"

namespace mt5_bridge_core {

enum class UrlHostKind { None, Domain, Ipv4, Ipv6, Opaque };

struct WebUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  UrlHostKind host_kind = UrlHostKind::None;
  // Domain: lower case; IPv4: dotted decimal; IPv6: compressed, no brackets.
  std::string host;
  std::optional<uint16_t> port;  // absent when not written or the scheme's default
  std::string path;              // "/" at least for http(s)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The port to connect to: the explicit one or the scheme's default.
  uint16_t effective_port() const;
  // Host as written in a Host header or an authority: IPv6 in brackets.
  std::string host_for_authority() const;
  // host_for_authority() plus ":port" when a port is set.
  std::string authority() const;
  // Path and query, as sent on the request line.
  std::string request_target() const;
};

// Reads an absolute URL; the error text says what is wrong.
Result<WebUrl> parse_web_url(std::string_view text);

}  // namespace mt5_bridge_core
