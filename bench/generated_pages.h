// Generated pages the benchmarks share: each no taller than the PDF's window (1448 px), made
// hard for the height measurement by its size, generated content, closed shadow trees or a
// large inline image, each beside a control that differs only in that.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vtrx_bench {

inline constexpr const char* kPageHead =
    "<!doctype html><html><head><meta charset=utf-8><style>"
    "body{margin:8px;font:16px sans-serif}.hero{height:40vh;background:#dde}";

// A shelf map: n cells placed with left: and top: in a 62vh box, 200 to a row 5 px apart and
// rows 6 px apart (600 px at 20k cells), each a 4 px box holding its shelf's letter; with
// bullets each cell also draws a 2 px ::before bullet placed absolutely in its corner.
inline std::string ShelfPage(int n, bool bullets) {
  std::string s = std::string(kPageHead) +
                  ".shelf{position:relative;height:62vh;background:#eee}.shelf i{position:absolute;width:4px;"
                  "height:4px;font:4px/4px sans-serif;font-style:normal;color:#fff;background:#36a}"
                  ".bullets i::before{content:\"\";position:absolute;right:0;top:0;width:2px;height:2px;"
                  "background:#fc0}</style></head><body><h1>Shelves</h1><div class=\"shelf";
  s += bullets ? " bullets\">" : "\">";
  for (int i = 0; i < n; ++i)
    s += "<i style=\"left:" + std::to_string(i % 200 * 5) + "px;top:" + std::to_string(i / 200 % 140 * 6) + "px\">" +
         std::string(1, static_cast<char>('A' + i / 200 % 26)) + "</i>";
  return s + "</div></body></html>";
}

// A 40vh hero above n hosts, each with a declarative shadow root (closed or open) holding
// a one-pixel label: about 50 rows at 100k.
inline std::string ShadowHostsPage(int n, bool closed) {
  std::string s = std::string(kPageHead) +
                  ".hosts{font-size:1px;line-height:1px}</style></head><body><div class=hero>Hero</div>"
                  "<p>Short text after the hero.</p><div class=hosts>";
  const std::string host =
      std::string("<span><template shadowrootmode=") + (closed ? "closed" : "open") + "><b>a</b></template></span>";
  for (int i = 0; i < n; ++i) s += host;
  return s + "</div></body></html>";
}

// depth hosts, each with a shadow root (closed or open) that slots the next, attached by a
// script as the page is parsed (the parser caps its own nesting at 512); the innermost root
// holds a bar fixed to the bottom of the view.
inline std::string NestedHostsPage(int depth, bool closed) {
  return std::string(kPageHead) +
         "</style></head><body><div class=hero>Hero</div><div id=top></div><script>(function(){"
         "var parent=document.getElementById('top'),depth=" +
         std::to_string(depth) + ",mode='" + (closed ? "closed" : "open") +
         "';for(var i=0;i<depth;i++){var host=document.createElement('div');parent.appendChild(host);"
         "var root=host.attachShadow({mode:mode});root.innerHTML=i<depth-1?'<slot></slot>':'<slot></slot>"
         "<div style=\"position:fixed;left:0;right:0;bottom:0;height:32px;background:#234;color:#fff\">"
         "Total: 42.00 <button>Pay</button></div>';parent=host;}"
         "parent.textContent='The innermost text, slotted through every level.';})();</script></body></html>";
}

// A shell host whose declarative shadow root (closed or open) holds a header, a 30vh chart
// and a slot, its light DOM depth levels deep with a paragraph at the bottom.
inline std::string ShellPage(int depth, bool closed) {
  std::string s = std::string(kPageHead) +
                  ".l{padding-left:1px}</style></head><body><div id=shell><template shadowrootmode=" +
                  (closed ? "closed" : "open") +
                  "><style>.chart{height:30vh;background:linear-gradient(90deg,#2a6,#6c9);margin:8px 0}</style>"
                  "<header><b>Dashboard</b></header><div class=chart></div><main><slot></slot></main></template>";
  for (int i = 0; i < depth; ++i) s += "<div class=l>";
  s += "<p>The slotted light DOM's deepest paragraph.</p>";
  for (int i = 0; i < depth; ++i) s += "</div>";
  return s + "</div></body></html>";
}

namespace png {

inline uint32_t Crc(const std::string& bytes) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

inline void Be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xff);
}

inline void Chunk(std::string& out, const char* type, const std::string& data) {
  Be32(out, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  Be32(out, Crc(body));
}

// An RGB PNG of noise (which does not compress), its data in stored DEFLATE blocks.
inline std::string Noise(uint32_t width, uint32_t height) {
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (width * 3 + 1));
  uint32_t x = 2463534242u;
  for (uint32_t row = 0; row < height; ++row) {
    raw += '\0';
    for (uint32_t i = 0; i < width * 3; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      raw += static_cast<char>(x & 0xff);
    }
  }
  std::string z = "\x78\x01";
  for (size_t at = 0; at < raw.size();) {
    const size_t len = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + len == raw.size() ? 1 : 0);  // the last block says so
    z += static_cast<char>(len & 0xff);
    z += static_cast<char>(len >> 8);
    z += static_cast<char>(~len & 0xff);
    z += static_cast<char>((~len >> 8) & 0xff);
    z.append(raw, at, len);
    at += len;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Be32(z, (b << 16) | a);
  std::string header;
  Be32(header, width);
  Be32(header, height);
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
  std::string out = "\x89PNG\r\n\x1a\n";
  Chunk(out, "IHDR", header);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", "");
  return out;
}

inline std::string Base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t n = static_cast<unsigned char>(in[i]) << 16 |
                       (i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) << 8 : 0) |
                       (i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0);
    out += k[n >> 18];
    out += k[(n >> 12) & 63];
    out += i + 1 < in.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? k[n & 63] : '=';
  }
  return out;
}

}  // namespace png

// A one-page report around an inline data: PNG shown at 480 x 512: with a large image, one
// of 1280 x 1366 noise (5.2 MB, 7 MB in base64), else one of 4 x 4.
inline std::string ImageReportPage(bool large) {
  const std::string image = large ? png::Noise(1280, 1366) : png::Noise(4, 4);
  std::string s = std::string(kPageHead) +
                  "table{border-collapse:collapse}td{border:1px solid #bbb;padding:2px 8px}</style></head><body>"
                  "<h1>Site inspection</h1><p>Inspected on 3 March by the regional office. The photograph shows the "
                  "north wall after the repairs; the figures below are the readings taken on the day.</p>"
                  "<img width=480 height=512 alt=\"North wall\" src=\"data:image/png;base64,";
  s += png::Base64(image);
  s += "\"><table><tr><td>Humidity</td><td>41 %</td></tr><tr><td>Temperature</td><td>18 &deg;C</td></tr>"
       "<tr><td>Cracks found</td><td>0</td></tr></table><p>Signed: the inspector.</p></body></html>";
  return s;
}

}  // namespace vtrx_bench
