// URL parsing and canonicalisation in the manner of Chromium's GURL, for the
// schemes pages use.
#include <cctype>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "include/cef_parser.h"

namespace {

// -1 marks a scheme with no default port; IsSpecial treats any positive result as a special
// scheme.
int DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool IsSpecial(const std::string& scheme) { return DefaultPort(scheme) > 0 || scheme == "file"; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Percent-encodes bytes that may not stand in the part as they are.
std::string Escape(const std::string& s, const char* extra) {
  // Output is %XX with uppercase hex, so a space becomes %20. Space and control bytes, bytes from
  // 0x7F up, double quotes, angle brackets and the characters in extra are encoded.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || (extra && std::strchr(extra, c) && c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Parses one IPv4 part in decimal, octal (leading 0) or hexadecimal (0x); false when it is not a number.
bool ParseIpv4Part(const std::string& p, uint64_t* v) {
  if (p.empty()) return false;
  int base = 10;
  size_t i = 0;
  // "0x7f" is 127 in base 16 and "010" is 8 in base 8, while "08" fails because 8 is not an octal
  // digit.
  if (p.size() > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    i = 2;
  } else if (p.size() > 1 && p[0] == '0') {
    base = 8;
    i = 1;
  }
  uint64_t n = 0;
  for (; i < p.size(); ++i) {
    int d;
    char c = p[i];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && isxdigit(static_cast<unsigned char>(c)))
      d = tolower(c) - 'a' + 10;
    else
      return false;
    if (d >= base) return false;
    n = n * base + d;
    // Capping at 2^32 keeps a long digit run from wrapping while still exceeding every range
    // CanonicalIpv4 accepts.
    if (n > 0xFFFFFFFFull) n = 0x100000000ull;  // too large; caught below
  }
  *v = n;
  return true;
}

// "127.1" and "0x7f.0.0.1" are 127.0.0.1 to a browser. Returns 0 when the host is
// not an IPv4 address, 1 when it is (*out is the dotted form), -1 when it is an invalid one.
int CanonicalIpv4(const std::string& host, std::string* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single trailing dot is allowed, as in "1.2.3.4.", and more than four parts makes the host an
  // ordinary name.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.empty() || parts.size() > 4) return 0;
  std::vector<uint64_t> nums;
  for (const auto& p : parts) {
    uint64_t v;
    // When a part is not a number, the host is an invalid address only if its last part is a
    // number. So "foo.1" is rejected, while "example.com" is an ordinary name.
    if (!ParseIpv4Part(p, &v)) return parts.back().empty() || !ParseIpv4Part(parts.back(), &v) ? 0 : -1;
    nums.push_back(v);
  }
  uint64_t addr = 0;
  // Each leading part fills one byte from the top and must be at most 255.
  for (size_t i = 0; i + 1 < nums.size(); ++i) {
    if (nums[i] > 255) return -1;
    addr |= nums[i] << (8 * (3 - i));
  }
  uint64_t last = nums.back();
  // The last part fills the remaining bytes, so with two parts it must be below 2^24 and with four
  // below 256. For example, "127.1" gives 127 << 24 | 1, printed as 127.0.0.1.
  if (last >= (1ull << (8 * (5 - nums.size())))) return -1;
  addr |= last;
  *out = std::to_string((addr >> 24) & 255) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
  return 1;
}

bool CanonicalHost(const std::string& raw, std::string* out) {
  if (raw.empty()) return false;
  if (raw[0] == '[') {
    // Bracketed IPv6 literals are only checked for hex digits, colons and dots and then
    // lowercased, not rewritten; "[]" is rejected.
    if (raw.back() != ']' || raw.size() < 3) return false;
    for (size_t i = 1; i + 1 < raw.size(); ++i)
      if (!isxdigit(static_cast<unsigned char>(raw[i])) && raw[i] != ':' && raw[i] != '.') return false;
    *out = Lower(raw);
    return true;
  }
  std::string h = Lower(raw);
  for (unsigned char c : h)
    if (c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c)) return false;
  std::string v4;
  int r = CanonicalIpv4(h, &v4);
  if (r < 0) return false;
  *out = r == 1 ? v4 : h;
  return true;
}

// Removes "." and ".." segments.
std::string NormalizePath(const std::string& path) {
  std::vector<std::string> segs;
  // Example: "/a/b/../c/." keeps a, pops b and keeps c, and the final "." leaves a trailing slash,
  // giving "/a/c/".
  size_t i = 1;  // path begins with '/'
  bool trailing = false;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string seg = path.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    std::string low = Lower(seg);
    trailing = false;
    // Dot segments also match their percent-encoded forms in either case, because Escape leaves an
    // existing %2E as it is.
    if (low == "." || low == "%2e") {
      trailing = true;
    } else if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
      // ".." at the root stays at the root, and empty segments from "//" are kept.
      if (!segs.empty()) segs.pop_back();
      trailing = true;
    } else {
      segs.push_back(seg);
    }
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (const auto& s : segs) out += "/" + s;
  if (trailing || out.empty()) out += "/";
  return out;
}

}  // namespace

bool CefParseURL(const CefString& url_in, CefURLParts& parts) {
  parts = CefURLParts();
  std::string url;
  // Tabs and line breaks are removed anywhere in the input, then leading and trailing spaces and
  // control bytes are trimmed.
  for (char c : url_in.ToString())
    if (c != '\t' && c != '\n' && c != '\r') url += c;
  size_t b = 0, e = url.size();
  while (b < e && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(url[e - 1]) <= 0x20) --e;
  url = url.substr(b, e - b);

  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  const std::string scheme = Lower(url.substr(0, colon));
  std::string rest = url.substr(colon + 1);

  if (!IsSpecial(scheme)) {
    // about:, data:, javascript: and the like keep their text.
    std::string path = rest, query, fragment;
    // The fragment is split off first, so a '?' after '#' belongs to the fragment.
    size_t hash = path.find('#');
    if (hash != std::string::npos) {
      fragment = path.substr(hash + 1);
      path.erase(hash);
    }
    size_t q = path.find('?');
    if (q != std::string::npos) {
      query = path.substr(q + 1);
      path.erase(q);
    }
    parts.scheme = scheme;
    parts.path = path;
    parts.query = query;
    parts.fragment = fragment;
    std::string spec = scheme + ":" + path;
    if (!query.empty() || rest.find('?') != std::string::npos) spec += "?" + query;
    if (hash != std::string::npos) spec += "#" + fragment;
    parts.spec = spec;
    return true;
  }

  size_t i = 0;
  auto is_slash = [&](size_t k) { return k < rest.size() && (rest[k] == '/' || rest[k] == '\\'); };
  if (scheme == "file") {
    // "file:///tmp/x" has an empty host: the authority is only what stands between
    // the two leading slashes and the next one ("file://server/share").
    if (is_slash(0) && is_slash(1)) i = 2;
  } else {
    while (is_slash(i)) ++i;
  }
  // In "file:/tmp/x" the authority is empty and the whole rest is the path. For other schemes any
  // number of slashes or backslashes, even none, is skipped, so "http:example.com" names the host
  // example.com.
  size_t auth_end = i == 0 && scheme == "file" ? 0 : rest.find_first_of("/\\?#", i);
  if (auth_end == std::string::npos) auth_end = rest.size();
  std::string authority = rest.substr(i, auth_end - i);
  std::string remainder = rest.substr(auth_end);

  std::string username, password, hostport = authority;
  // The last '@' ends the userinfo, so an '@' in a password stays in it; the first ':' in the
  // userinfo splits username from password.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    size_t c = userinfo.find(':');
    username = userinfo.substr(0, c);
    if (c != std::string::npos) password = userinfo.substr(c + 1);
  }
  std::string host = hostport, port;
  size_t pc = hostport.rfind(':');
  // A colon inside brackets belongs to an IPv6 literal: "[::1]:8080" gives port 8080, while
  // "[::1]" has no port.
  if (pc != std::string::npos && (hostport[0] != '[' || pc > hostport.rfind(']'))) {
    host = hostport.substr(0, pc);
    port = hostport.substr(pc + 1);
  }
  std::string chost;
  if (scheme == "file") {
    if (!host.empty() && !CanonicalHost(host, &chost)) return false;
    if (chost == "localhost") chost.clear();  // file://localhost/x is file:///x
  } else if (!CanonicalHost(host, &chost)) {
    return false;
  }
  if (!port.empty()) {
    for (char c : port)
      if (!isdigit(static_cast<unsigned char>(c))) return false;
    long n = std::strtol(port.c_str(), nullptr, 10);
    if (port.size() > 5 || n > 65535) return false;
    port = n == DefaultPort(scheme) ? "" : std::to_string(n);
  }

  std::string path = remainder, query, fragment;
  bool has_query = false, has_fragment = false;
  size_t hash = path.find('#');
  if (hash != std::string::npos) {
    fragment = path.substr(hash + 1);
    has_fragment = true;
    path.erase(hash);
  }
  size_t q = path.find('?');
  if (q != std::string::npos) {
    query = path.substr(q + 1);
    has_query = true;
    path.erase(q);
  }
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty()) path = "/";
  // Escape with no extra characters leaves '/' and '.' alone, so the segments survive it intact
  // for NormalizePath.
  path = NormalizePath(Escape(path, nullptr));
  query = Escape(query, "'");
  fragment = Escape(fragment, "`");

  std::string user_esc = Escape(username, ":@/");
  std::string pass_esc = Escape(password, "@/");
  std::string spec = scheme + "://";
  if (!user_esc.empty() || !pass_esc.empty()) {
    spec += user_esc;
    if (!pass_esc.empty()) spec += ":" + pass_esc;
    spec += "@";
  }
  spec += chost;
  if (!port.empty()) spec += ":" + port;
  spec += path;
  if (has_query) spec += "?" + query;
  if (has_fragment) spec += "#" + fragment;

  parts.spec = spec;
  parts.scheme = scheme;
  parts.username = user_esc;
  parts.password = pass_esc;
  parts.host = chost;
  parts.port = port;
  parts.path = path;
  parts.query = query;
  parts.fragment = fragment;
  // The origin ends with '/' and includes the port only when it is not the default. File URLs get
  // an empty origin.
  parts.origin = scheme == "file" ? std::string() : scheme + "://" + chost + (port.empty() ? "" : ":" + port) + "/";
  return true;
}
