// What script cannot see of a page, read from Chromium's layout tree and compared between
// two views.
#include "capture/unseen_layout.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <utility>

#include "common/text.h"
#include "include/cef_parser.h"

namespace {

// px: an overlap up to a sliver is none, and lengths that differ by no more than the slack
// are the same, as the page's own reading counts them.
constexpr double kSliver = 0.5;
constexpr double kSlack = 1;

CefRefPtr<CefListValue> ListAt(CefRefPtr<CefDictionaryValue> d, const char* key) {
  return d && d->GetType(key) == VTYPE_LIST ? d->GetList(key) : nullptr;
}

CefRefPtr<CefDictionaryValue> DictAt(CefRefPtr<CefDictionaryValue> d, const char* key) {
  return d && d->GetType(key) == VTYPE_DICTIONARY ? d->GetDictionary(key) : nullptr;
}

// A bounds list [x, y, width, height].
UnseenLayout::Box BoxOf(CefRefPtr<CefListValue> b) {
  UnseenLayout::Box box;
  if (!b || b->GetSize() < 4) return box;
  box.left = b->GetDouble(0);
  box.top = b->GetDouble(1);
  box.right = box.left + b->GetDouble(2);
  box.bottom = box.top + b->GetDouble(3);
  return box;
}

bool Empty(const UnseenLayout::Box& b) { return b.bottom - b.top <= kSliver || b.right - b.left <= kSliver; }

double Overlap(const UnseenLayout::Box& a, const UnseenLayout::Box& b) {
  const double down = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  const double across = std::min(a.right, b.right) - std::max(a.left, b.left);
  return down > kSliver && across > kSliver ? down : 0;
}

std::string Tenths(double v) { return FormatNumber(std::round(v * 10) / 10); }

// A layout object's key in either view: its node, and whether it is the node's text.
using Key = std::pair<int, bool>;

}  // namespace

namespace {

// One document of the answer, its nodes numbered from base in the page's; a frame's
// document is unseen whole. Answers false where it cannot be read.
bool ReadDocument(CefRefPtr<CefDictionaryValue> doc, CefRefPtr<CefListValue> strings, int number, UnseenLayout& g,
                  std::map<int, int>& frameOf) {
  const auto text = [&strings](int i) {
    return i >= 0 && static_cast<size_t>(i) < strings->GetSize() ? strings->GetString(i).ToString() : std::string();
  };
  CefRefPtr<CefDictionaryValue> nodes = DictAt(doc, "nodes");
  CefRefPtr<CefDictionaryValue> layout = DictAt(doc, "layout");
  CefRefPtr<CefDictionaryValue> boxes = DictAt(doc, "textBoxes");
  CefRefPtr<CefListValue> parents = ListAt(nodes, "parentIndex");
  CefRefPtr<CefListValue> names = ListAt(nodes, "nodeName");
  CefRefPtr<CefListValue> backend = ListAt(nodes, "backendNodeId");
  CefRefPtr<CefListValue> at = ListAt(layout, "nodeIndex");
  CefRefPtr<CefListValue> bounds = ListAt(layout, "bounds");
  CefRefPtr<CefListValue> styles = ListAt(layout, "styles");
  CefRefPtr<CefListValue> texts = ListAt(layout, "text");
  if (!parents || !names || !at || !bounds || !styles || !texts) return false;
  const size_t n = parents->GetSize();
  const int base = static_cast<int>(g.parent.size());
  g.parent.resize(base + n, -1);
  g.names.resize(base + n);
  for (size_t i = 0; i < n; ++i) {
    const int p = parents->GetInt(i);
    g.parent[base + i] = p >= 0 ? base + p : -1;
    std::string name = text(names->GetInt(i));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    g.names[base + i] = name;
  }
  // A frame's document hangs from its frame's node.
  const auto found = frameOf.find(number);
  if (found != frameOf.end() && n > 0) g.parent[base] = found->second;
  // Nodes of a kind, as the snapshot lists them: an index and a value each.
  const auto each = [&](const char* key, const std::function<void(int node, int value)>& take) {
    CefRefPtr<CefDictionaryValue> rare = DictAt(nodes, key);
    CefRefPtr<CefListValue> at = ListAt(rare, "index");
    CefRefPtr<CefListValue> is = ListAt(rare, "value");
    for (size_t k = 0; at && is && k < at->GetSize() && k < is->GetSize(); ++k) {
      const int node = at->GetInt(k);
      if (node >= 0 && static_cast<size_t>(node) < n) take(node, is->GetInt(k));
    }
  };
  each("contentDocumentIndex", [&](int node, int document) { frameOf[document] = base + node; });
  g.generated.resize(base + n, false);
  std::vector<bool> unseen(n, number > 0), closed(n, false), host(n, false);
  each("pseudoType", [&](int node, int type) {
    if (text(type) == "before" || text(type) == "after") g.generated[base + node] = unseen[node] = true;
  });
  // Every node of a shadow tree tells the tree's kind; the top ones' parent is the host (the
  // tree has no node of its own root). A tree inside another's is not told apart from it.
  each("shadowRootType", [&](int node, int type) {
    if (text(type) == "closed") closed[node] = true;
  });
  const auto parent = [&parents](size_t i) { return parents->GetInt(i); };
  for (size_t i = 0; i < n; ++i)
    if (closed[i] && parent(i) >= 0 && !closed[parent(i)]) host[parent(i)] = true;
  for (size_t i = 0; number == 0 && backend && i < n && i < backend->GetSize(); ++i)
    if (host[i]) g.closedHosts.push_back(backend->GetInt(i));
  // What a closed tree holds, and what its host's own children lay out through its slots,
  // and all inside either. Nodes come after their parents.
  for (size_t i = 0; i < n; ++i) {
    const int p = parent(i);
    unseen[i] = unseen[i] || closed[i] || (p >= 0 && static_cast<size_t>(p) < i && (host[p] || unseen[p]));
  }
  const size_t count = std::min({at->GetSize(), bounds->GetSize(), styles->GetSize(), texts->GetSize()});
  const size_t first = g.objects.size();
  g.objects.resize(first + count);
  for (size_t i = 0; i < count; ++i) {
    UnseenLayout::Object& o = g.objects[first + i];
    const int node = at->GetInt(i);
    o.node = node >= 0 ? base + node : -1;
    o.document = number;
    o.text = texts->GetInt(i) >= 0;
    o.unseen = node >= 0 && static_cast<size_t>(node) < n && unseen[node];
    o.box = BoxOf(bounds->GetType(i) == VTYPE_LIST ? bounds->GetList(i) : nullptr);
    CefRefPtr<CefListValue> style = styles->GetType(i) == VTYPE_LIST ? styles->GetList(i) : nullptr;
    const std::string position = style && style->GetSize() > 0 ? text(style->GetInt(0)) : "";
    o.placed = position == "absolute" || position == "fixed" || position == "sticky";
    o.fontSize = style && style->GetSize() > 1 ? text(style->GetInt(1)) : "";
    // Unseen boxes matter where they are placed, or hold text: a clearfix's empty box does not.
    g.any = g.any || (o.unseen && (o.text || (o.placed && !Empty(o.box))));
  }
  CefRefPtr<CefListValue> owner = ListAt(boxes, "layoutIndex");
  CefRefPtr<CefListValue> lines = ListAt(boxes, "bounds");
  for (size_t k = 0; owner && lines && k < owner->GetSize() && k < lines->GetSize(); ++k) {
    const int i = owner->GetInt(k);
    if (i >= 0 && static_cast<size_t>(i) < count)
      g.objects[first + i].lines.push_back(BoxOf(lines->GetType(k) == VTYPE_LIST ? lines->GetList(k) : nullptr));
  }
  return true;
}

}  // namespace

UnseenLayout ReadUnseenLayout(const std::string& answer) {
  UnseenLayout g;
  CefRefPtr<CefValue> v = CefParseJSON(answer, JSON_PARSER_RFC);
  CefRefPtr<CefDictionaryValue> d = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
  CefRefPtr<CefListValue> strings = ListAt(d, "strings");
  CefRefPtr<CefListValue> documents = ListAt(d, "documents");
  if (!strings || !documents || documents->GetSize() == 0) return g;
  // Frames' documents follow the documents that hold them.
  std::map<int, int> frameOf;  // a document's frame, by its number
  for (size_t k = 0; k < documents->GetSize(); ++k) {
    CefRefPtr<CefDictionaryValue> doc = documents->GetType(k) == VTYPE_DICTIONARY ? documents->GetDictionary(k) : nullptr;
    if (!ReadDocument(doc, strings, static_cast<int>(k), g, frameOf)) return UnseenLayout();
  }
  g.read = true;
  return g;
}

std::string UnseenDiffers(const UnseenLayout& window, const UnseenLayout& view) {
  if (!window.read || !view.read) return "the layout tree was not read";
  // The same document in both: its nodes are the same, its layout objects may not be.
  if (window.parent != view.parent) return "the document changed";
  std::map<Key, const UnseenLayout::Object*> inWindow;
  for (const auto& o : window.objects) inWindow.emplace(Key(o.node, o.text), &o);
  // An element's tag, with ::before or ::after for generated content.
  const auto nameOf = [&view](const UnseenLayout::Object& o) {
    std::string pseudo;
    int node = o.node;
    const bool generated = node >= 0 && view.generated[node];
    if (generated) pseudo = view.names[node];
    if (generated || o.text) node = view.parent[node];
    return (node >= 0 ? view.names[node] : std::string("the document")) + pseudo;
  };
  // Unseen text keeps its size and its lines.
  for (const auto& o : view.objects) {
    if (!o.unseen || !o.text) continue;
    auto w = inWindow.find(Key(o.node, true));
    if (w == inWindow.end()) return "text: " + nameOf(o) + "'s text is laid out, not in the window";
    if (o.fontSize != w->second->fontSize)
      return "text: " + nameOf(o) + "'s text is " + o.fontSize + ", " + w->second->fontSize + " in the window";
    const auto& a = o.lines;
    const auto& b = w->second->lines;
    bool same = a.size() == b.size();
    for (size_t k = 0; same && k < a.size(); ++k)
      same = std::fabs((a[k].right - a[k].left) - (b[k].right - b[k].left)) <= kSlack;
    if (!same)
      return "text: " + nameOf(o) + "'s " + std::to_string(a.size()) + " lines are laid out otherwise than its " +
             std::to_string(b.size()) + " in the window";
  }
  std::map<Key, const UnseenLayout::Object*> here;
  for (const auto& o : view.objects) here.emplace(Key(o.node, o.text), &o);
  for (const auto& o : window.objects)
    if (o.unseen && o.text && !here.count(Key(o.node, true)))
      return "text: " + nameOf(o) + "'s text is not laid out, as it is in the window";
  // No placed box covers text it does not cover in the window, where either is unseen.
  const auto inside = [&view](int node, int box) {
    for (int a = node; a >= 0; a = view.parent[a])
      if (a == box) return true;
    return false;
  };
  for (const auto& p : view.objects) {
    if (p.text || !p.placed || Empty(p.box)) continue;
    auto wp = inWindow.find(Key(p.node, false));
    for (const auto& t : view.objects) {
      // Each document is laid out in its own frame's place.
      if (!t.text || t.document != p.document || !(p.unseen || t.unseen) || inside(t.node, p.node)) continue;
      auto wt = inWindow.find(Key(t.node, true));
      for (size_t k = 0; k < t.lines.size(); ++k) {
        const double over = Overlap(p.box, t.lines[k]);
        if (!(over > 0)) continue;
        const bool before = wp != inWindow.end() && wt != inWindow.end() && k < wt->second->lines.size() &&
                            Overlap(wp->second->box, wt->second->lines[k]) > 0;
        if (!before)
          return "cover: " + nameOf(p) + " covers " + nameOf(t) + "'s text over " + Tenths(over) +
                 " px, which it does not cover in the window";
      }
    }
  }
  return "";
}
