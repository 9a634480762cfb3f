/*
 * Text-level URL helpers that do no network or file access. SameFileUrl reduces each file URL to
 * one spelling through FileUrlTarget, which splits off host, query and fragment and decodes each
 * path segment with PercentDecode. The other functions scan the string directly, with Lower giving
 * an ASCII-only, locale-independent letter case.
 */
#include "common/url.h"

#include <cstring>
#include <vector>

namespace {

// Only ASCII capitals change, so the length stays the same and indices into the copy also fit the
// original.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes (a '%' without two hex digits stays as it is); false when an
// escape gives one of the forbidden bytes.
bool PercentDecode(const std::string& in, const std::string& forbidden, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must exist: "%41" gives 'A', while a trailing "%4" is kept as two characters.
    const int hi = in[i] == '%' && i + 2 < in.size() ? HexDigit(in[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(in[i + 2]) : -1;
    if (lo < 0) {
      *out += in[i];
      continue;
    }
    const char c = static_cast<char>(hi * 16 + lo);
    // The forbidden string may hold a NUL, because it is built with an explicit length.
    if (forbidden.find(c) != std::string::npos) return false;
    *out += c;
    i += 2;
  }
  return true;
}

// The file and query a file URL of this machine names, in one spelling: the
// decoded path with its dot segments resolved, then a NUL and the decoded query
// when there is one. "" when the URL names no local file.
std::string FileUrlTarget(const std::string& url) {
  if (!StartsWithFileScheme(url)) return "";
  std::string rest = url.substr(7);
  for (char& c : rest)
    if (c == '\\') c = '/';
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) rest.erase(hash);
  const size_t slash = rest.find_first_of("/?");
  const std::string host = Lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return "";
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  std::string query;
  const size_t q = path.find('?');
  const bool hasQuery = q != std::string::npos;
  if (hasQuery) {
    query = path.substr(q + 1);
    path.erase(q);
  }

  std::vector<std::string> segments;
  bool directory = true;
  // Starting past the leading '/' and looping while start is at most the size keeps a trailing
  // empty segment: "/a/b/" gives a, b, "" and so "/a/b/"; "" and "/" both give "/".
  for (size_t start = path.empty() ? 0 : 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment;
    // An encoded '/' or NUL cannot be part of a file name.
    if (!PercentDecode(path.substr(start, end - start), std::string("/\0", 2), &segment)) return "";
    // Only the last segment decides: "/a/." gives "/a/" and "/a/.." gives "/".
    directory = segment == "." || segment == "..";
    if (segment == "..") {
      // A ".." at the root is dropped instead of failing.
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string target;
  for (const std::string& segment : segments) target += "/" + segment;
  if (directory || target.empty()) target += "/";
  if (hasQuery) {
    std::string decoded;
    // Nothing is forbidden in the query, so the result cannot be false.
    PercentDecode(query, "", &decoded);
    // With a query, even an empty one, "/a?" gives "/a" plus NUL, so it differs from "/a".
    target += '\0' + decoded;
  }
  return target;
}

}  // namespace

bool StartsWithFileScheme(const std::string& url) {
  return url.size() >= 7 && Lower(url.substr(0, 7)) == "file://";
}

bool HasHttpScheme(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  const std::string scheme = Lower(url.substr(0, sep));
  return scheme == "http" || scheme == "https";
}

bool IsLocalhostUrl(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string host = url.substr(sep + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  if (host.empty()) return false;
  const size_t close = host.find(']');
  // Brackets enclose an IPv6 host with colons: "[::1]:8080" gives "::1".
  if (host[0] == '[' && close != std::string::npos) {
    host = host.substr(1, close - 1);
  } else if (host.find('[') == std::string::npos) {
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
  }
  host = Lower(host);
  return host == "localhost" || host == "127.0.0.1" || host == "::1" ||
         (host.size() >= 4 && host.compare(0, 4, "127.") == 0);
}

std::string InjectBaseHref(const std::string& html, const std::string& baseUrl) {
  if (baseUrl.empty()) return html;
  const std::string element = "<base href=\"" + baseUrl + "\">";
  // The lower-cased copy is only searched; insertion uses the original, whose indices match.
  const std::string lower = Lower(html);
  const size_t head = lower.find("<head");
  if (head != std::string::npos && head + 5 < html.size()) {
    const char next = html[head + 5];
    // The next character must end the tag name, so "<header>" is not taken for the head.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      const size_t close = html.find('>', head + 5);
      if (close != std::string::npos) {
        std::string out = html;
        out.insert(close + 1, element);
        return out;
      }
    }
  }
  return element + html;
}

std::string FileUrlFromPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  if (path.empty() || path[0] != '/') url += '/';
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("/-._~!$&'()*+,=:@", c))) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // A space, 0x20, becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

bool SameFileUrl(const std::string& a, const std::string& b) {
  const std::string target = FileUrlTarget(a);
  // An empty target marks a URL that is not a local file URL, so two such URLs never compare
  // equal.
  return !target.empty() && target == FileUrlTarget(b);
}

std::string RedactUrlPasswords(const std::string& text) {
  if (text.find('@') == std::string::npos) return text;
  std::string out;
  size_t done = 0;
  for (size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    const size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !std::strchr("/?#\"'<> \t\r\n", text[end])) ++end;
    // The last '@' inside the authority ends the user information.
    const size_t at = text.rfind('@', end == start ? start : end - 1);
    if (at == std::string::npos || at < start || at >= end) continue;
    const size_t colon = text.find(':', start);
    // Without a colon before the '@' there is no password, and the URL stays unchanged.
    if (colon >= at) continue;
    out.append(text, done, colon + 1 - done);
    out += "***";
    done = at;
  }
  out.append(text, done, std::string::npos);
  return out;
}

