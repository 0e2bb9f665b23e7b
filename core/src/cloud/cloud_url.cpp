/*
 * Parses absolute web addresses much as the WHATWG URL rules describe, and hands back the parts a
 * request needs. parse_web_url cleans the text, splits off scheme, fragment and query, and then
 * treats the rest by scheme: special ones such as https must have a host and get a normalized
 * path, others are taken almost as written. parse_authority separates user, host and port, and
 * parse_host decides whether the host is IPv6, IPv4, a domain or opaque. The WebUrl methods put
 * the parts together again for connecting and for the request line.
 */
#include "mt5_bridge_core/cloud/cloud_url.hpp"

#include <fmt/format.h>

#include <boost/url/ipv6_address.hpp>
#include <algorithm>
#include <vector>

namespace mt5_bridge_core {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for characters that pass is_hex: '7' gives 7, and 'F' is lowered first and gives 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// "file" has no entry although it is a special scheme, so callers must cope with no port.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Encodes byte by byte, so a two-byte UTF-8 character C3 A9 becomes %C3%A9. None of the sets below
// contains '%', so escapes already in the text pass through and are not encoded twice.
void percent_encode_into(std::string& out, std::string_view in, bool (*in_set)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

// From 0x7F up, the set covers DEL and every byte of a non-ASCII character.
bool in_fragment_set(unsigned char c) { return c <= 0x20 || c == '"' || c == '<' || c == '>' || c == '`' || c >= 0x7F; }
bool in_path_set(unsigned char c) {
  return in_fragment_set(c) || c == '#' || c == '?' || c == '{' || c == '}';
}
bool in_query_set(unsigned char c) { return c <= 0x20 || c == '"' || c == '#' || c == '<' || c == '>' || c >= 0x7F; }
// The single quote is escaped only for special schemes; elsewhere it stays as typed.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Applied after percent-decoding, so a '%' still present comes from a broken or doubled escape and
// is refused.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One number of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The size test keeps a lone "0" decimal. A bare "0x" leaves no digits and reads as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    // Anything past 2^32 is out of range whatever follows; keep it there.
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // The cap stays above the largest limit in parse_ipv4, 2^32, so such a number is still
    // refused. It also prevents overflow: 2^33 times 16 fits easily in 64 bits.
    if (v > (uint64_t{1} << 33)) v = uint64_t{1} << 33;
  }
  return v;
}

// Always returns at least one part, even for empty text, so callers may use back(). "a..b" gives
// "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host must be read as IPv4, by its last part. One trailing dot is skipped, so
// "1.2.3.4." counts.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Catches digits that are not a valid number, such as "09", which fails as octal. The host then
  // ends in an IPv4 error and is not taken for a domain name.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<uint64_t> nums;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return err("invalid IPv4 address");
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return err("invalid IPv4 address");
  // The last number may use the bytes left over: with four parts the limit is 2^8, with two it is
  // 2^24, and with one it is 2^32.
  const uint64_t limit = uint64_t{1} << (8 * (5 - nums.size()));
  if (nums.back() >= limit) return err("invalid IPv4 address");
  uint64_t addr = nums.back();
  // Part i lands in byte i from the left: for "127.1", 127 is shifted by 24 bits and added to 1.
  for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (addr >> 24) & 255, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

// Fills in host and host_kind. Only special schemes get decoding, lower case and IPv4 detection;
// brackets mean IPv6 under any scheme.
Status parse_host(std::string_view input, bool special, WebUrl& url) {
  if (!input.empty() && input.front() == '[') {
    // This also refuses a lone "[", so the text has at least two characters when both brackets are
    // cut off.
    if (input.back() != ']') return err("invalid IPv6 address");
    auto v6 = boost::urls::parse_ipv6_address(input.substr(1, input.size() - 2));
    if (!v6) return err("invalid IPv6 address");
    url.host_kind = UrlHostKind::Ipv6;
    url.host = v6->to_string();
    return {};
  }
  if (!special) {
    for (char c : input)
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return err("invalid host character");
    // An opaque host keeps its case and its escapes, and may be empty.
    url.host_kind = input.empty() ? UrlHostKind::None : UrlHostKind::Opaque;
    url.host = std::string(input);
    return {};
  }
  if (input.empty()) return err("empty host");
  std::string domain;
  for (size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    // Escapes are decoded before the checks, so they cannot hide a character: "%41" ends as "a",
    // while "%2F" turns into a slash and is refused below. An incomplete escape is copied as it
    // is.
    if (c == '%' && i + 2 < input.size() && is_hex(input[i + 1]) && is_hex(input[i + 2])) {
      domain.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      domain.push_back(c);
    }
  }
  for (char& c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return err("international domain names are not supported");
    c = lower(c);
  }
  for (char c : domain)
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return err("invalid domain character");
  if (ends_in_number(domain)) {
    MT5_TRY_ASSIGN(auto v4, parse_ipv4(domain));
    url.host_kind = UrlHostKind::Ipv4;
    url.host = std::move(v4);
    return {};
  }
  url.host_kind = UrlHostKind::Domain;
  url.host = std::move(domain);
  return {};
}

// The url's scheme must already be set, since the port is compared with that scheme's default.
Status parse_authority(std::string_view auth, bool special, WebUrl& url) {
  // The last '@' ends the user part, so "a@b@host" has the user "a@b". The password starts after
  // the first colon. Both are stored as written, without decoding.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = auth.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
    auth.remove_prefix(at + 1);
    if (auth.empty()) return err("empty host");
  }
  std::string_view host = auth;
  std::optional<std::string_view> port_text;
  // The colons of an IPv6 address are not port separators, so the port is looked for only after
  // the closing bracket.
  if (!auth.empty() && auth.front() == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return err("invalid IPv6 address");
    host = auth.substr(0, close + 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return err("invalid port number");
      port_text = rest.substr(1);
    }
  } else if (size_t colon = auth.find(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port_text = auth.substr(colon + 1);
  }
  // A colon with nothing after it, as in "host:", is accepted and means the default port.
  if (port_text && !port_text->empty()) {
    uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return err("invalid port number");
      port = port * 10 + static_cast<uint32_t>(c - '0');
      // Testing after each digit keeps the value small, so a long run of digits cannot overflow.
      if (port > 65535) return err("invalid port number");
    }
    // A default port is dropped, so "https" with 443 and without a port give equal results. A
    // scheme with no known default keeps any port.
    if (port != default_port(url.scheme)) url.port = static_cast<uint16_t>(port);
  }
  if (host.empty() && special) return err("empty host");
  return parse_host(host, special, url);
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Dots may be written as %2e in either case and in any mix, and must still count as a step up.
bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && (s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.")) return true;
  return s.size() == 6 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' && s[4] == '2' &&
         lower(s[5]) == 'e';
}

// Resolves dot segments and escapes the rest: "/a/../b c" becomes "/b%20c". Steps above the root
// are ignored, and an empty path becomes "/".
std::string normalize_special_path(std::string_view raw) {
  std::string in(raw);
  for (char& c : in)
    if (c == '\\') c = '/';
  std::string_view rest(in);
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::vector<std::string> segments;
  if (!in.empty()) {
    size_t start = 0;
    while (true) {
      size_t slash = rest.find('/', start);
      std::string_view seg = rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
      bool last = slash == std::string_view::npos;
      if (is_double_dot(seg)) {
        if (!segments.empty()) segments.pop_back();
        // A path that ends in a dot segment names a directory; the empty segment keeps its final
        // slash, so "/a/b/.." gives "/a/" and "/a/." does too.
        if (last) segments.emplace_back();
      } else if (is_single_dot(seg)) {
        if (last) segments.emplace_back();
      } else {
        std::string enc;
        percent_encode_into(enc, seg, in_path_set);
        segments.push_back(std::move(enc));
      }
      if (last) break;
      start = slash + 1;
    }
  }
  std::string out = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i) out.push_back('/');
    out += segments[i];
  }
  return out;
}

}  // namespace

bool WebUrl::special() const { return is_special_scheme(scheme); }

// Returns 0 when no port was given and the scheme has no default, so callers must not connect to
// the result unchecked.
uint16_t WebUrl::effective_port() const {
  if (port) return *port;
  return default_port(scheme).value_or(0);
}

// The host is stored without brackets; an IPv6 address needs them here so that its colons are not
// read as a port.
std::string WebUrl::host_for_authority() const {
  if (host_kind == UrlHostKind::Ipv6) return "[" + host + "]";
  return host;
}

// Leaves out the user name and password, and shows a port only when it differs from the scheme's
// default.
std::string WebUrl::authority() const {
  std::string a = host_for_authority();
  if (port) a += fmt::format(":{}", *port);
  return a;
}

// The fragment is left out, since HTTP does not send it to the server.
std::string WebUrl::request_target() const {
  std::string t = path.empty() ? "/" : path;
  if (query) {
    t.push_back('?');
    t += *query;
  }
  return t;
}

Result<WebUrl> parse_web_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks go
  // everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  input.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  std::string_view s(input);

  WebUrl url;
  size_t colon = s.find(':');
  // The text up to the first colon is the scheme, so "localhost:8080/x" is not refused: it gets
  // the scheme "localhost" and the path "8080/x". Callers must check the scheme themselves.
  if (s.empty() || !is_alpha(s.front()) || colon == std::string_view::npos) return err("relative URL without a base");
  for (size_t i = 0; i < colon; ++i) {
    char c = s[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return err("relative URL without a base");
    url.scheme.push_back(lower(c));
  }
  s.remove_prefix(colon + 1);
  const bool special = is_special_scheme(url.scheme);

  // Fragment and query first: neither may hold the other's delimiter.
  if (size_t hash = s.find('#'); hash != std::string_view::npos) {
    std::string frag;
    percent_encode_into(frag, s.substr(hash + 1), in_fragment_set);
    url.fragment = std::move(frag);
    s = s.substr(0, hash);
  }
  if (size_t q = s.find('?'); q != std::string_view::npos) {
    std::string query;
    percent_encode_into(query, s.substr(q + 1), special ? in_special_query_set : in_query_set);
    url.query = std::move(query);
    s = s.substr(0, q);
  }

  if (url.scheme == "file") {
    // Never a service address; read loosely so that it reaches the scheme check.
    url.path = std::string(s);
    return url;
  }
  if (special) {
    while (!s.empty() && (s.front() == '/' || s.front() == '\\')) s.remove_prefix(1);
    size_t end = s.find_first_of("/\\");
    MT5_TRY(parse_authority(s.substr(0, end), true, url));
    url.path = normalize_special_path(end == std::string_view::npos ? std::string_view{} : s.substr(end));
    return url;
  }
  // Other schemes have an authority only after "//". Text such as "mailto:a@b" skips this and goes
  // into the path whole.
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    s.remove_prefix(2);
    size_t end = s.find('/');
    MT5_TRY(parse_authority(s.substr(0, end), false, url));
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  // Dot segments and backslashes stay as written here, unlike in normalize_special_path, and the
  // path may be empty.
  percent_encode_into(url.path, s, in_fragment_set);
  return url;
}

}  // namespace mt5_bridge_core
