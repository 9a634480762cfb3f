#include "common/url.h"

#include <cstring>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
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
  const std::string lower = Lower(html);
  const size_t head = lower.find("<head");
  if (head != std::string::npos && head + 5 < html.size()) {
    const char next = html[head + 5];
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

std::string RedactUrlPasswords(const std::string& text) {
  if (text.find('@') == std::string::npos) return text;
  std::string out;
  size_t done = 0;
  for (size_t sep = text.find("://"); sep != std::string::npos; sep = text.find("://", sep + 3)) {
    const size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !std::strchr("/?#\"'<> \t\r\n", text[end])) ++end;
    const size_t at = text.rfind('@', end == start ? start : end - 1);
    if (at == std::string::npos || at < start || at >= end) continue;
    const size_t colon = text.find(':', start);
    if (colon >= at) continue;
    out.append(text, done, colon + 1 - done);
    out += "***";
    done = at;
  }
  out.append(text, done, std::string::npos);
  return out;
}

