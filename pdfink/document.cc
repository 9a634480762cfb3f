#include "pdfink/document.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "pdfink/inflate.h"
#include "pdfink/parser.h"

namespace pdfink {
namespace {

// Keeps rebuild scans from nesting: a failed resolution during a rebuild just
// yields its Null placeholder.
thread_local bool rescanActive = false;

constexpr int kMaxXrefSections = 32;
constexpr std::size_t kStartxrefWindow = 2048;
constexpr int kMaxPageTreeDepth = 64;
constexpr std::size_t kMaxPages = 100000;
constexpr int kMaxInheritance = 64;
// Reference chains and stream lengths that refer to further objects nest
// resolutions; this bounds the stack on hostile files.
constexpr int kMaxResolveDepth = 32;

struct RescanScope {
  RescanScope() { rescanActive = true; }
  ~RescanScope() { rescanActive = false; }
};

struct DepthScope {
  int& depth;
  explicit DepthScope(int& d) : depth(d) { ++depth; }
  ~DepthScope() { --depth; }
};

ByteView ViewOf(const Document& doc) {
  return ByteView{reinterpret_cast<const std::uint8_t*>(doc.data.data()), doc.data.size()};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWs(char c) { return IsPdfWhitespace(static_cast<std::uint8_t>(c)); }
bool IsDelim(char c) { return IsPdfDelimiter(static_cast<std::uint8_t>(c)); }

// Takes bytes from the parse budget; false once it is spent.
bool Spend(Document& doc, std::uint64_t bytes) {
  if (doc.parseBudget < bytes) {
    doc.parseBudget = 0;
    return false;
  }
  doc.parseBudget -= bytes;
  return true;
}

bool IsKeyword(const ObjPtr& obj, const char* word) {
  return obj && obj->type == ObjType::Keyword && obj->text == word;
}

bool IsName(const ObjPtr& obj, const char* name) { return obj && obj->type == ObjType::Name && obj->text == name; }

// strtoull over a cross-reference entry. The read is limited to the bytes near
// the entry so that a long run of digits costs nothing per entry.
std::uint64_t ReadEntryOffset(const std::string& data, std::size_t pos) {
  char buf[65];
  std::size_t n = std::min<std::size_t>(64, data.size() - pos);
  std::memcpy(buf, data.data() + pos, n);
  buf[n] = '\0';
  return std::strtoull(buf, nullptr, 10);
}

bool ReadFileBytes(const std::string& path, std::string& data, std::string* error) {
  auto fail = [&](const std::string& message) {
    if (error) *error = message;
    return false;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path);
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return fail("cannot read " + path);
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end <= 0) return fail("empty file");
  data.resize(static_cast<std::size_t>(end));
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n <= 0) return fail("cannot read " + path);
    got += static_cast<std::size_t>(n);
  }
  return true;
}

ObjPtr MakeRef(int num) {
  ObjPtr ref = MakeObj();
  ref->type = ObjType::Ref;
  ref->refNum = num;
  return ref;
}

// The located object numbers in ascending order, copied: resolving them may rebuild xref.
std::vector<int> LocatedNumbers(const Document& doc) {
  std::vector<int> numbers;
  for (const auto& entry : doc.xref) numbers.push_back(entry.first);
  return numbers;
}

void CollectPages(Document& doc, const ObjPtr& node, std::vector<ObjPtr>& pages, std::set<const Obj*>& visited,
                  int depth) {
  if (!node || !node->IsDictLike() || depth > kMaxPageTreeDepth || pages.size() > kMaxPages) return;
  if (!visited.insert(node.get()).second) return;
  ObjPtr kids = Resolve(doc, DictGet(*node, "Kids"));
  if (kids->type == ObjType::Array) {
    for (const ObjPtr& kid : kids->items) {
      if (pages.size() > kMaxPages) break;  // every further call would return at once
      CollectPages(doc, Resolve(doc, kid), pages, visited, depth + 1);
    }
    return;
  }
  if (!IsName(Resolve(doc, DictGet(*node, "Type")), "Pages")) pages.push_back(node);
}

}  // namespace

bool Document::Open(const std::string& path, std::string* error) {
  auto fail = [&](const char* message) {
    if (error) *error = message;
    return false;
  };
  if (!ReadFileBytes(path, data, error)) return false;
  const std::size_t size = data.size();
  if (size <= 15 || data.compare(0, 5, "%PDF-") != 0) return fail("not a PDF");
  // Parsing work a real file never comes near; quadratic patterns in hostile
  // files run into it instead of running for hours.
  parseBudget = static_cast<std::uint64_t>(size) * 16 + (64u << 20);

  bool haveTable = false;
  const std::size_t windowStart = size > kStartxrefWindow ? size - kStartxrefWindow : 0;
  std::size_t at = data.rfind("startxref");
  if (at != std::string::npos && at >= windowStart) {
    std::size_t pos = at + 9;
    SkipWhitespaceAndComments(ViewOf(*this), pos);
    std::uint64_t offset = pos < size ? std::strtoull(data.c_str() + pos, nullptr, 10) : 0;
    if (offset != 0 && offset < size && ParseXrefChain(*this, offset) && trailer && DictGet(*trailer, "Root"))
      haveTable = true;
  }
  if (!haveTable) {
    xref.clear();
    cache.clear();
    trailer.reset();
    RescanScope scope;
    // Objects packed in object streams stay out of the scan's reach: say so rather
    // than that nothing was found.
    if (!RebuildXrefByScan(*this))
      return fail(UsesCrossReferenceStreams(*this) ? kXrefStreamsUnsupported
                                                   : "no cross-reference table and no objects found");
  }
  ObjPtr root = Resolve(*this, DictGet(*trailer, "Root"));
  if (!root->IsDictLike()) return fail(UsesCrossReferenceStreams(*this) ? kXrefStreamsUnsupported : "no catalog");
  return true;
}

bool UsesCrossReferenceStreams(Document& doc) {
  if (doc.trailer && doc.trailer->IsDictLike() && DictGet(*doc.trailer, "XRefStm")) return true;
  for (int num : LocatedNumbers(doc)) {
    ObjPtr obj = Resolve(doc, MakeRef(num));
    if (!obj->IsDictLike()) continue;
    ObjPtr type = Resolve(doc, DictGet(*obj, "Type"));
    if (IsName(type, "XRef") || IsName(type, "ObjStm")) return true;
  }
  return false;
}

const std::vector<ObjPtr>& Document::Pages() {
  if (pagesLoaded) return pageList;
  pagesLoaded = true;
  if (!trailer) return pageList;
  ObjPtr root = Resolve(*this, DictGet(*trailer, "Root"));
  if (!root->IsDictLike()) return pageList;
  ObjPtr pages = Resolve(*this, DictGet(*root, "Pages"));
  std::set<const Obj*> visited;
  CollectPages(*this, pages, pageList, visited, 0);
  return pageList;
}

bool ParseXrefChain(Document& doc, std::uint64_t start) {
  if (start == 0) return false;
  const ByteView view = ViewOf(doc);
  const std::string& data = doc.data;
  const std::size_t size = data.size();
  ObjPtr newest;
  std::uint64_t offset = start;
  // A section met again (a /Prev cycle) would add nothing and lead round the
  // same cycle, so the chain ends there rather than after 32 readings of it.
  std::set<std::size_t> seen;
  for (int section = 0; section < kMaxXrefSections; ++section) {
    if (offset >= size) return false;
    std::size_t pos = static_cast<std::size_t>(offset);
    SkipWhitespaceAndComments(view, pos);
    if (!seen.insert(pos).second) break;
    if (size - pos < 4 || data.compare(pos, 4, "xref") != 0) return false;
    pos += 4;
    for (;;) {
      SkipWhitespaceAndComments(view, pos);
      if (size - pos >= 7 && data.compare(pos, 7, "trailer") == 0) {
        pos += 7;
        break;
      }
      ObjPtr first = ParseObject(view, pos, 0);
      ObjPtr count = ParseObject(view, pos, 0);
      if (!first || !count || first->type != ObjType::Number || count->type != ObjType::Number) return false;
      if (!(first->number >= 0 && first->number <= 1e9 && count->number >= 0 && count->number <= 1e7)) return false;
      SkipWhitespaceAndComments(view, pos);
      const std::int64_t firstNum = static_cast<std::int64_t>(first->number);
      const std::int64_t entries = static_cast<std::int64_t>(count->number);
      for (std::int64_t k = 0; k < entries; ++k) {
        if (size - pos < 18) return false;
        const std::uint64_t entryOffset = ReadEntryOffset(data, pos);
        const std::int64_t num = firstNum + k;
        // The newest section is read first, so the first definition met wins.
        if (data[pos + 17] == 'n' && num <= INT32_MAX) doc.xref.emplace(static_cast<int>(num), entryOffset);
        pos += 18;
        while (pos < size && IsWs(data[pos])) ++pos;
      }
    }
    ObjPtr trailer = ParseObject(view, pos, 0);
    if (!trailer || trailer->type != ObjType::Dict) return false;
    if (!newest) newest = trailer;
    ObjPtr prev = DictGet(*trailer, "Prev");
    if (!prev || prev->type != ObjType::Number || !(prev->number > 0 && prev->number < static_cast<double>(size)))
      break;
    offset = static_cast<std::uint64_t>(prev->number);
  }
  if (!newest) return false;
  doc.trailer = newest;
  return true;
}

bool RebuildXrefByScan(Document& doc) {
  const std::string& data = doc.data;
  const std::size_t size = data.size();

  // Object headers "num gen obj"; the last header of a number in the file wins.
  for (std::size_t at = data.find("obj"); at != std::string::npos; at = data.find("obj", at + 3)) {
    const std::size_t after = at + 3;
    if (after < size && !IsWs(data[after]) && !IsDelim(data[after])) continue;
    std::size_t j = at;
    while (j > 0 && IsWs(data[j - 1])) --j;
    const std::size_t genEnd = j;
    while (j > 0 && IsDigit(data[j - 1])) --j;
    if (j == genEnd) continue;
    const std::size_t spaceEnd = j;
    while (j > 0 && IsWs(data[j - 1])) --j;
    if (j == spaceEnd) continue;
    const std::size_t numEnd = j;
    while (j > 0 && IsDigit(data[j - 1])) --j;
    const std::size_t digits = numEnd - j;
    if (digits < 1 || digits > 9) continue;
    if (j > 0 && !IsWs(data[j - 1]) && !IsDelim(data[j - 1])) continue;
    doc.xref[static_cast<int>(std::strtol(data.c_str() + j, nullptr, 10))] = j;
  }

  // Trailers: the last one in the file with a "Root" wins, so look from the end.
  const ByteView view = ViewOf(doc);
  for (std::size_t at = data.rfind("trailer"); at != std::string::npos && doc.parseBudget > 0;
       at = at == 0 ? std::string::npos : data.rfind("trailer", at - 1)) {
    std::size_t pos = at + 7;
    ObjPtr obj = ParseObject(view, pos, 0);
    Spend(doc, pos - at);
    if (obj && obj->type == ObjType::Dict && DictGet(*obj, "Root")) {
      doc.trailer = obj;
      break;
    }
  }

  if (!doc.trailer) {
    // No trailer: the first catalog in object order stands in for one.
    for (int num : LocatedNumbers(doc)) {
      ObjPtr ref = MakeRef(num);
      ObjPtr obj = Resolve(doc, ref);
      if (obj->IsDictLike() && IsName(Resolve(doc, DictGet(*obj, "Type")), "Catalog")) {
        ObjPtr trailer = MakeObj();
        trailer->type = ObjType::Dict;
        trailer->dict["Root"] = ref;
        doc.trailer = trailer;
        break;
      }
    }
    if (!doc.trailer) return false;
  }
  return !doc.xref.empty();
}

ObjPtr ParseIndirectObject(Document& doc, std::uint64_t offset, int expected) {
  const std::string& data = doc.data;
  const std::size_t size = data.size();
  if (offset >= size || doc.parseBudget == 0) return nullptr;
  const ByteView view = ViewOf(doc);
  std::size_t pos = static_cast<std::size_t>(offset);
  ObjPtr num = ParseObject(view, pos, 0);
  ObjPtr gen = ParseObject(view, pos, 0);
  ObjPtr keyword = ParseObject(view, pos, 0);
  if (!num || !gen || num->type != ObjType::Number || gen->type != ObjType::Number || !IsKeyword(keyword, "obj") ||
      num->number != static_cast<double>(expected)) {
    Spend(doc, pos - offset);
    return nullptr;
  }
  ObjPtr body = ParseValue(view, pos, 0);
  if (!Spend(doc, pos - offset)) return nullptr;
  if (!body) return nullptr;
  if (IsKeyword(body, "endobj")) return MakeObj();
  if (body->type != ObjType::Dict) return body;

  SkipWhitespaceAndComments(view, pos);
  if (size - pos < 6 || data.compare(pos, 6, "stream") != 0) return body;
  std::size_t start = pos + 6;
  if (start < size && data[start] == '\r') {
    ++start;
    if (start < size && data[start] == '\n') ++start;
  } else if (start < size && data[start] == '\n') {
    ++start;
  }
  body->type = ObjType::Stream;
  body->streamOffset = start;

  ObjPtr length = Resolve(doc, DictGet(*body, "Length"));
  if (length->type == ObjType::Number && length->number > 0 &&
      length->number <= static_cast<double>(size - start)) {
    const std::uint64_t len = static_cast<std::uint64_t>(length->number);
    std::size_t end = start + static_cast<std::size_t>(len);
    SkipWhitespaceAndComments(view, end);
    if (len != 0 && size - end >= 9 && data.compare(end, 9, "endstream") == 0) {
      body->streamLength = len;
      return body;
    }
  }
  // No usable Length: the data runs up to "endstream", white-space before it
  // not included.
  std::size_t end = data.find("endstream", start);
  if (end == std::string::npos) end = size;
  Spend(doc, end - start);
  while (end > start && IsWs(data[end - 1])) --end;
  body->streamLength = end - start;
  return body;
}

ObjPtr Resolve(Document& doc, const ObjPtr& obj) {
  if (!obj) return MakeObj();
  if (obj->type != ObjType::Ref) return obj;
  const int num = obj->refNum;
  if (auto it = doc.cache.find(num); it != doc.cache.end()) return it->second;
  if (doc.resolveDepth >= kMaxResolveDepth) return MakeObj();  // not cached: a shallower look-up may succeed
  DepthScope depth(doc.resolveDepth);
  // A reference cycle back to num while it is being resolved meets this Null.
  ObjPtr placeholder = MakeObj();
  doc.cache[num] = placeholder;
  auto at = doc.xref.find(num);
  if (at == doc.xref.end()) return placeholder;
  ObjPtr parsed = ParseIndirectObject(doc, at->second, num);
  // A rescan reads the whole file, so it is paid for from the parse budget:
  // a file with many objects that fail to parse after every rescan (headers
  // such as "7 0obj") would otherwise rescan once per object.
  if (!parsed && !doc.data.empty() && !rescanActive && Spend(doc, doc.data.size())) {
    // The table points at the wrong place: rebuild it from the object headers,
    // keeping a trailer that still names the catalog.
    RescanScope scope;
    doc.xref.clear();
    ObjPtr kept = doc.trailer;
    bool rebuilt = RebuildXrefByScan(doc);
    if (rebuilt && kept && DictGet(*kept, "Root")) doc.trailer = kept;
    if (auto again = doc.xref.find(num); again != doc.xref.end())
      parsed = ParseIndirectObject(doc, again->second, num);
  }
  if (!parsed) return placeholder;
  if (parsed->type == ObjType::Ref) parsed = Resolve(doc, parsed);
  doc.cache[num] = parsed;
  return parsed;
}

double GetNumber(Document& doc, const ObjPtr& obj, double fallback) {
  ObjPtr r = Resolve(doc, obj);
  return r->type == ObjType::Number ? r->number : fallback;
}

ObjPtr GetInherited(Document& doc, const ObjPtr& node, const std::string& key) {
  ObjPtr current = node;
  for (int i = 0; i < kMaxInheritance; ++i) {
    if (!current || !current->IsDictLike()) break;
    if (ObjPtr value = DictGet(*current, key)) return Resolve(doc, value);
    current = Resolve(doc, DictGet(*current, "Parent"));
  }
  return MakeObj();
}

bool StreamData(Document& doc, const ObjPtr& stream, std::vector<std::uint8_t>& out) {
  return StreamData(doc, stream, out, kInflateOutputCap, nullptr);
}

bool StreamData(Document& doc, const ObjPtr& stream, std::vector<std::uint8_t>& out, std::size_t limit,
                bool* overLimit, std::size_t* work) {
  bool unused = false;
  bool& over = overLimit ? *overLimit : unused;
  over = false;
  std::size_t unusedCount = 0;
  std::size_t& cost = work ? *work : unusedCount;
  cost = 0;
  out.clear();
  if (!stream || stream->type != ObjType::Stream) return false;
  const std::uint64_t size = doc.data.size();
  if (stream->streamOffset > size || stream->streamLength > size - stream->streamOffset) return false;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(doc.data.data()) + stream->streamOffset;
  const std::size_t rawSize = static_cast<std::size_t>(stream->streamLength);
  cost = rawSize;

  std::vector<std::string> filters;
  ObjPtr filter = Resolve(doc, DictGet(*stream, "Filter"));
  if (filter->type == ObjType::Name) {
    filters.push_back(filter->text);
  } else if (filter->type == ObjType::Array) {
    for (const ObjPtr& item : filter->items) {
      ObjPtr name = Resolve(doc, item);
      if (name->type == ObjType::Name) filters.push_back(name->text);
    }
  }
  if (filters.empty()) {
    if (rawSize > limit) {
      over = true;
      return false;
    }
    out.assign(raw, raw + rawSize);
    return true;
  }

  // The first filter reads the file's bytes in place; later ones the previous output.
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* input = raw;
  std::size_t inputSize = rawSize;
  for (const std::string& name : filters) {
    if (name != "FlateDecode" && name != "Fl") return false;
    ObjPtr parms = Resolve(doc, DictGet(*stream, "DecodeParms"));
    if (parms->IsDictLike()) {
      ObjPtr predictor = Resolve(doc, DictGet(*parms, "Predictor"));
      if (predictor->type == ObjType::Number && predictor->number > 1) return false;
    }
    std::vector<std::uint8_t> decoded;
    // Damaged data counts as undecodable: the page then counts as painted to
    // its full height rather than measured from a part of its content.
    const bool ok = Inflate(input, inputSize, decoded, limit, &over);
    cost += decoded.size();
    if (!ok) return false;
    bytes.swap(decoded);
    input = bytes.data();
    inputSize = bytes.size();
  }
  out.swap(bytes);
  return true;
}

}  // namespace pdfink
