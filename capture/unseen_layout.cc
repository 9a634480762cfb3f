// What the measuring script cannot read as elements, read from Chromium's layout tree.
#include "capture/unseen_layout.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "common/text.h"
#include "include/cef_parser.h"
#include "include/cef_task.h"

namespace {

// px: a box up to a sliver across is none.
constexpr double kSliver = 0.5;

CefRefPtr<CefListValue> ListAt(CefRefPtr<CefDictionaryValue> d, const char* key) {
  return d && d->GetType(key) == VTYPE_LIST ? d->GetList(key) : nullptr;
}

CefRefPtr<CefDictionaryValue> DictAt(CefRefPtr<CefDictionaryValue> d, const char* key) {
  return d && d->GetType(key) == VTYPE_DICTIONARY ? d->GetDictionary(key) : nullptr;
}

double NumberAt(CefRefPtr<CefListValue> l, size_t i) {
  if (!l || i >= l->GetSize()) return 0;
  return l->GetType(i) == VTYPE_INT ? l->GetInt(i) : l->GetType(i) == VTYPE_DOUBLE ? l->GetDouble(i) : 0;
}

int IntAt(CefRefPtr<CefListValue> l, size_t i, int otherwise = -1) {
  return l && i < l->GetSize() && l->GetType(i) == VTYPE_INT ? l->GetInt(i) : otherwise;
}

struct Box {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool Empty() const { return right - left <= kSliver || bottom - top <= kSliver; }
  void Add(const Box& b) {
    if (b.Empty()) return;
    if (Empty()) {
      *this = b;
      return;
    }
    left = std::min(left, b.left);
    top = std::min(top, b.top);
    right = std::max(right, b.right);
    bottom = std::max(bottom, b.bottom);
  }
};

// A bounds list [x, y, width, height].
Box BoxOf(CefRefPtr<CefListValue> b) {
  Box box;
  if (!b || b->GetSize() < 4) return box;
  box.left = NumberAt(b, 0);
  box.top = NumberAt(b, 1);
  box.right = box.left + NumberAt(b, 2);
  box.bottom = box.top + NumberAt(b, 3);
  return box;
}

// One document of the answer, as read.
struct Document {
  size_t nodes = 0;
  std::vector<int> parent, type, name, backend;
  std::map<int, std::string> pseudo;  // by node: "before", "after", ...
  std::vector<bool> closed;           // in a closed shadow tree
  std::map<int, int> frame;           // by node: the document it shows
  // Layout objects: their node, box, position, font size, and whether each is a text's.
  std::vector<int> at;
  std::vector<Box> box;
  std::vector<std::string> position, font;
  std::vector<bool> text, transition;
  std::map<int, int> firstObject;  // by node
  double scrollX = 0, scrollY = 0;
};

bool ReadDocument(CefRefPtr<CefDictionaryValue> doc, CefRefPtr<CefListValue> strings, Document& d) {
  const auto string = [&strings](int i) {
    return i >= 0 && static_cast<size_t>(i) < strings->GetSize() ? strings->GetString(i).ToString() : std::string();
  };
  CefRefPtr<CefDictionaryValue> nodes = DictAt(doc, "nodes");
  CefRefPtr<CefDictionaryValue> layout = DictAt(doc, "layout");
  CefRefPtr<CefListValue> parents = ListAt(nodes, "parentIndex");
  CefRefPtr<CefListValue> types = ListAt(nodes, "nodeType");
  CefRefPtr<CefListValue> names = ListAt(nodes, "nodeName");
  CefRefPtr<CefListValue> backend = ListAt(nodes, "backendNodeId");
  CefRefPtr<CefListValue> at = ListAt(layout, "nodeIndex");
  CefRefPtr<CefListValue> bounds = ListAt(layout, "bounds");
  CefRefPtr<CefListValue> styles = ListAt(layout, "styles");
  CefRefPtr<CefListValue> texts = ListAt(layout, "text");
  if (!parents || !types || !names || !backend || !at || !bounds || !styles || !texts) return false;
  d.nodes = parents->GetSize();
  if (types->GetSize() < d.nodes || names->GetSize() < d.nodes || backend->GetSize() < d.nodes) return false;
  d.parent.resize(d.nodes);
  d.type.resize(d.nodes);
  d.name.resize(d.nodes);
  d.backend.resize(d.nodes);
  for (size_t i = 0; i < d.nodes; ++i) {
    const int p = IntAt(parents, i);
    // Nodes come after their parents.
    d.parent[i] = p >= 0 && static_cast<size_t>(p) < i ? p : -1;
    d.type[i] = IntAt(types, i, 0);
    d.name[i] = IntAt(names, i);
    d.backend[i] = IntAt(backend, i, 0);
  }
  // Nodes of a kind, as the snapshot lists them: an index and a value each.
  const auto each = [&](const char* key, const std::function<void(int node, int value)>& take) {
    CefRefPtr<CefDictionaryValue> rare = DictAt(nodes, key);
    CefRefPtr<CefListValue> index = ListAt(rare, "index");
    CefRefPtr<CefListValue> value = ListAt(rare, "value");
    for (size_t k = 0; index && value && k < index->GetSize() && k < value->GetSize(); ++k) {
      const int node = IntAt(index, k);
      if (node >= 0 && static_cast<size_t>(node) < d.nodes) take(node, IntAt(value, k));
    }
  };
  each("pseudoType", [&](int node, int type) { d.pseudo[node] = string(type); });
  d.closed.assign(d.nodes, false);
  each("shadowRootType", [&](int node, int type) { d.closed[node] = string(type) == "closed"; });
  each("contentDocumentIndex", [&](int node, int document) { d.frame[node] = document; });
  const size_t count = std::min({at->GetSize(), bounds->GetSize(), styles->GetSize(), texts->GetSize()});
  d.at.resize(count);
  d.box.resize(count);
  d.position.resize(count);
  d.font.resize(count);
  d.text.resize(count);
  d.transition.resize(count);
  for (size_t k = 0; k < count; ++k) {
    const int node = IntAt(at, k);
    d.at[k] = node >= 0 && static_cast<size_t>(node) < d.nodes ? node : -1;
    d.box[k] = BoxOf(bounds->GetType(k) == VTYPE_LIST ? bounds->GetList(k) : nullptr);
    CefRefPtr<CefListValue> style = styles->GetType(k) == VTYPE_LIST ? styles->GetList(k) : nullptr;
    d.position[k] = string(IntAt(style, 0));
    d.font[k] = string(IntAt(style, 1));
    // Any length of time but none, in either.
    const auto some = [](const std::string& t) { return t.find_first_not_of("0s., ") != std::string::npos; };
    d.transition[k] = some(string(IntAt(style, 2))) || some(string(IntAt(style, 3)));
    d.text[k] = IntAt(texts, k) >= 0;
    if (d.at[k] >= 0) d.firstObject.emplace(d.at[k], static_cast<int>(k));
  }
  // A text's lines, where the tree tells them: its box is theirs.
  CefRefPtr<CefDictionaryValue> lines = DictAt(doc, "textBoxes");
  CefRefPtr<CefListValue> owner = ListAt(lines, "layoutIndex");
  CefRefPtr<CefListValue> lineBounds = ListAt(lines, "bounds");
  std::vector<Box> of(count);
  for (size_t k = 0; owner && lineBounds && k < owner->GetSize() && k < lineBounds->GetSize(); ++k) {
    const int i = IntAt(owner, k);
    if (i >= 0 && static_cast<size_t>(i) < count)
      of[i].Add(BoxOf(lineBounds->GetType(k) == VTYPE_LIST ? lineBounds->GetList(k) : nullptr));
  }
  for (size_t k = 0; k < count; ++k)
    if (d.text[k] && !of[k].Empty()) d.box[k] = of[k];
  d.scrollX = doc->GetType("scrollOffsetX") == VTYPE_INT ? doc->GetInt("scrollOffsetX") : doc->GetDouble("scrollOffsetX");
  d.scrollY = doc->GetType("scrollOffsetY") == VTYPE_INT ? doc->GetInt("scrollOffsetY") : doc->GetDouble("scrollOffsetY");
  return true;
}

bool Placed(const std::string& position) {
  return position == "absolute" || position == "fixed" || position == "sticky";
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A node as the log names it: its tag, a pseudo-element after its element's.
std::string NameOf(const Document& d, CefRefPtr<CefListValue> strings, int node) {
  if (node < 0) return "the document";
  const auto found = d.pseudo.find(node);
  if (found != d.pseudo.end()) return NameOf(d, strings, d.parent[node]) + "::" + found->second;
  const int i = d.name[node];
  return Lower(i >= 0 && static_cast<size_t>(i) < strings->GetSize() ? strings->GetString(i).ToString() : "");
}

std::string Number(double v) { return FormatNumber(v); }

}  // namespace

LayoutTree ReadLayoutTree(const std::string& answer) {
  LayoutTree tree;
  CefRefPtr<CefValue> v = CefParseJSON(answer, JSON_PARSER_RFC);
  CefRefPtr<CefDictionaryValue> root = v && v->GetType() == VTYPE_DICTIONARY ? v->GetDictionary() : nullptr;
  CefRefPtr<CefListValue> strings = ListAt(root, "strings");
  CefRefPtr<CefListValue> list = ListAt(root, "documents");
  if (!strings || !list || list->GetSize() == 0) {
    tree.failure = "the layout tree could not be read";
    return tree;
  }
  std::vector<Document> docs(list->GetSize());
  for (size_t k = 0; k < docs.size(); ++k) {
    CefRefPtr<CefDictionaryValue> doc = list->GetType(k) == VTYPE_DICTIONARY ? list->GetDictionary(k) : nullptr;
    if (!ReadDocument(doc, strings, docs[k])) {
      tree.failure = "the layout tree's document " + std::to_string(k) + " could not be read";
      return tree;
    }
    tree.work += static_cast<long long>(docs[k].nodes + docs[k].at.size());
  }
  tree.documents = static_cast<int>(docs.size());

  // The page's closed shadow trees, each with those inside it, by the host outside them all.
  const Document& page = docs[0];
  std::vector<int> hostOf(page.nodes, -1);
  std::map<int, int> tops;  // by host: the first node under it
  for (size_t i = 0; i < page.nodes; ++i) {
    const int p = page.parent[i];
    if (p < 0) continue;
    // A pseudo-element is its element's.
    if (page.closed[i] || (page.pseudo.count(static_cast<int>(i)) && hostOf[p] >= 0))
      hostOf[i] = page.closed[p] || hostOf[p] >= 0 ? hostOf[p] : p;
    if (page.closed[i] && !page.closed[p] && hostOf[p] < 0) tops.emplace(p, static_cast<int>(i));
  }
  // A tree stands in its host's box where what it lays out lies there, flows and sizes its
  // text as the host does, and holds nothing the script must see: the script reads the others.
  std::map<int, bool> read, text;  // by host
  for (size_t i = 0; i < page.nodes; ++i) {
    const int p = page.parent[i];
    if (p < 0) continue;
    const bool pseudo = page.pseudo.count(static_cast<int>(i)) > 0;
    const int host = page.closed[i] || pseudo ? hostOf[i] : page.closed[p] ? hostOf[p] : -1;
    if (host < 0) continue;
    // A slot's content, or a frame, the script must see itself.
    if ((!page.closed[i] && !pseudo) || page.frame.count(static_cast<int>(i))) read[host] = true;
  }
  for (size_t k = 0; k < page.at.size(); ++k) {
    const int node = page.at[k];
    const int host = node >= 0 ? hostOf[node] : -1;
    if (host < 0 || read[host]) continue;
    const auto own = page.firstObject.find(host);
    if (own == page.firstObject.end()) continue;  // nothing of it is laid out
    const Box& box = page.box[own->second];
    const Box& b = page.box[k];
    const bool outside = !b.Empty() && (b.left < box.left - 1 || b.top < box.top - 1 || b.right > box.right + 1 ||
                                        b.bottom > box.bottom + 1);
    if (Placed(page.position[k]) || page.transition[k] || outside ||
        (page.text[k] && page.font[k] != page.font[own->second]))
      read[host] = true;
    if (page.text[k]) text[host] = true;
  }
  for (const auto& [host, node] : tops) (read[host] ? tree.closedTops : tree.standingTops).push_back(page.backend[node]);
  std::set<int> under;  // the elements of read trees whose first node is told
  for (size_t i = 0; i < page.nodes; ++i) {
    const int p = page.parent[i];
    if (page.closed[i] && p >= 0 && page.closed[p] && page.type[p] == 1 && read[hostOf[p]] && under.insert(p).second)
      tree.closedInner.push_back(page.backend[i]);
  }
  // The elements the script reads, in its order: those with a box, none inside an SVG
  // element's, nor in a tree that stands.
  std::string standing;
  int elements = 0;
  std::map<int, int> place;  // the elements read, by node
  std::vector<bool> inSvg(page.nodes, false);
  for (size_t i = 0; i < page.nodes; ++i) {
    const int p = page.parent[i];
    inSvg[i] = p >= 0 && (inSvg[p] || (page.type[p] == 1 && !page.pseudo.count(p) && NameOf(page, strings, p) == "svg"));
    if (page.type[i] != 1 || page.pseudo.count(static_cast<int>(i)) || !page.firstObject.count(static_cast<int>(i)) ||
        inSvg[i] || (hostOf[i] >= 0 && !read[hostOf[i]]))
      continue;
    const auto holds = tops.find(static_cast<int>(i));
    if (holds != tops.end() && !read[static_cast<int>(i)] && text[static_cast<int>(i)])
      standing += std::string(standing.empty() ? "" : ",") + "[" + std::to_string(elements) + ",\"" +
                  JsonEscape(NameOf(page, strings, static_cast<int>(i))) + "\"]";
    place[static_cast<int>(i)] = elements++;
  }
  tree.standing = "{\"elements\":" + std::to_string(elements) + ",\"hosts\":[" + standing + "]}";
  std::map<int, bool> shows;  // pseudo-elements by node
  for (size_t k = 0; k < page.at.size(); ++k) {
    const int node = page.at[k];
    if (node < 0) continue;
    const auto found = page.pseudo.find(node);
    if (found == page.pseudo.end()) continue;
    const std::string& type = found->second;
    // DevTools hands the script these as pseudo-elements of their elements; a first letter
    // it hands as no element at all.
    if (type != "before" && type != "after" && type != "marker") continue;
    if (page.text[k] || Placed(page.position[k])) shows[node] = true;
  }
  std::string placed;
  bool allPlaced = true;
  for (const auto& [node, yes] : shows) {
    tree.pseudos.push_back(page.backend[node]);
    const int element = page.parent[node];
    const auto at = place.find(element);
    if (at == place.end()) {
      allPlaced = false;
      continue;
    }
    placed += std::string(placed.empty() ? "" : ",") + "[" + std::to_string(at->second) + ",\"" +
              JsonEscape(NameOf(page, strings, element)) + "\",\"::" + page.pseudo.at(node) + "\"]";
  }
  if (allPlaced)
    tree.pseudoPlaces = "{\"elements\":" + std::to_string(elements) + ",\"pseudos\":[" + placed + "]}";

  // Each document's frame: its document and node.
  std::vector<std::pair<int, int>> ownerOf(docs.size(), {-1, -1});
  for (size_t k = 0; k < docs.size(); ++k)
    for (const auto& [node, shown] : docs[k].frame)
      if (shown > 0 && static_cast<size_t>(shown) < docs.size() && ownerOf[shown].first < 0)
        ownerOf[shown] = {static_cast<int>(k), node};
  // The frame of the page each document is inside, and where its view is in that frame's.
  std::vector<int> topOf(docs.size(), -1);
  std::vector<double> dx(docs.size(), 0), dy(docs.size(), 0);
  for (size_t k = 1; k < docs.size(); ++k) {
    int doc = static_cast<int>(k);
    double x = 0, y = 0;
    for (size_t steps = 0; steps < docs.size() && ownerOf[doc].first > 0; ++steps) {
      const Document& up = docs[ownerOf[doc].first];
      const auto object = up.firstObject.find(ownerOf[doc].second);
      if (object != up.firstObject.end()) {
        x += up.box[object->second].left - up.scrollX;
        y += up.box[object->second].top - up.scrollY;
      }
      doc = ownerOf[doc].first;
    }
    if (ownerOf[doc].first == 0) {
      topOf[k] = doc;
      dx[k] = x;
      dy[k] = y;
    }
  }
  // Each frame's objects: its texts and its placed boxes, each with the placed box it is
  // inside, in its frame's view.
  std::map<int, std::vector<std::string>> objects;  // by top frame document
  std::map<std::pair<int, int>, int> placedAt;      // by document and node: the object's place
  const auto inside = [&](int doc, int node, bool self) {
    // The nearest placed box among the node's ancestors (itself too, for a pseudo-element's
    // text), up through the frames above it.
    if (self) {
      const auto found = placedAt.find({doc, node});
      if (found != placedAt.end()) return found->second;
    }
    for (size_t steps = 0; node >= 0 && steps < docs[doc].nodes + docs.size(); ++steps) {
      const int p = docs[doc].parent[node];
      if (p < 0) {
        if (topOf[doc] < 0 || doc == topOf[doc]) return -1;
        node = ownerOf[doc].second;
        doc = ownerOf[doc].first;
      } else {
        node = p;
      }
      const auto found = placedAt.find({doc, node});
      if (found != placedAt.end()) return found->second;
    }
    return -1;
  };
  for (size_t k = 1; k < docs.size(); ++k) {
    const int top = topOf[k];
    if (top < 0) continue;
    const Document& d = docs[k];
    std::vector<std::string>& list = objects[top];
    for (size_t o = 0; o < d.at.size(); ++o) {
      const int node = d.at[o];
      const bool placed = !d.text[o] && Placed(d.position[o]);
      if (node < 0 || d.box[o].Empty() || (!d.text[o] && !placed)) continue;
      if (placed && placedAt.count({static_cast<int>(k), node})) continue;
      const int parent = inside(static_cast<int>(k), node, d.text[o]);
      const double x = dx[k] - d.scrollX, y = dy[k] - d.scrollY;
      const Box& b = d.box[o];
      std::string name = NameOf(d, strings, d.text[o] && !d.pseudo.count(node) ? d.parent[node] : node);
      if (d.text[o]) name += "'s text";
      if (placed) placedAt[{static_cast<int>(k), node}] = static_cast<int>(list.size());
      list.push_back("{\"k\":\"" + std::to_string(k) + ":" + std::to_string(node) + ":" + (d.text[o] ? "1" : "0") +
                     "\",\"t\":" + (d.text[o] ? "1" : "0") + ",\"o\":" + std::to_string(parent) + ",\"f\":\"" +
                     JsonEscape(d.font[o]) + "\",\"b\":[" + Number(b.left + x) + "," + Number(b.top + y) + "," +
                     Number(b.right + x) + "," + Number(b.bottom + y) + "],\"n\":\"" + JsonEscape(name) + "\"}");
    }
  }
  std::string frames = "[";
  for (const auto& [doc, list] : objects) {
    tree.frameOwners.push_back(page.backend[ownerOf[doc].second]);
    if (frames.size() > 1) frames += ",";
    frames += "{\"id\":" + std::to_string(tree.frameOwners.back()) + ",\"objects\":[";
    for (size_t i = 0; i < list.size(); ++i) frames += (i ? "," : "") + list[i];
    frames += "]}";
  }
  tree.frames = frames + "]";
  return tree;
}

void ReadLayoutTreeApart(std::string answer, std::function<void(LayoutTree)> then) {
  // Joined by the task it posts, once it has read the answer; a task never run (the loop
  // ended) lets a thread that has finished go.
  struct Worker {
    std::thread thread;
    ~Worker() {
      if (thread.joinable()) thread.detach();
    }
  };
  auto worker = std::make_shared<Worker>();
  auto text = std::make_shared<std::string>(std::move(answer));
  worker->thread = std::thread([worker, text, then]() mutable {
    LayoutTree tree = ReadLayoutTree(*text);
    text.reset();
    std::shared_ptr<Worker> keep = std::move(worker);
    CefPostTask(TID_UI, [keep, then, tree]() {
      if (keep->thread.joinable()) keep->thread.join();
      then(tree);
    });
  });
}
