// What a page lays out that the measuring script cannot read as elements, as Chromium's
// layout tree (DOMSnapshot.captureSnapshot) tells it: the closed shadow trees, the
// pseudo-elements, and frames' documents. The script compares them by its own rules; this
// reads only what it is to be handed.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct LayoutTree {
  std::string failure;  // why the answer could not be read, or ""
  long long work = 0;   // the nodes and layout objects read, in the measurement's units of work
  int documents = 0;    // the page's, and each frame's in its process
  // A node of each closed shadow tree whose host is outside a closed tree (the first under
  // that host), and the first node under each element of a closed tree (where a closed tree
  // may hold another), by backend node id: of the trees the script must read itself (those
  // that place a box, size text otherwise than their host, hold a transition or a slot's
  // content, or lay out past their host's box).
  std::vector<int> closedTops;
  std::vector<int> closedInner;
  // The other closed trees stand in their hosts' boxes: the hosts of those that hold text,
  // each as [its place among the elements the script reads, its name], and how many
  // elements the script reads, to match them with; and their first nodes, to read them
  // after all where the script's elements turn out otherwise.
  std::string standing;
  std::vector<int> standingTops;
  // The page's own ::before, ::after and ::marker that lay out text or a box placed of its
  // own, by backend node id; and the same as the script may take them without DevTools, where
  // every one's element is among those it reads (none too): {"elements": how many it reads,
  // "pseudos": [[its element's place among them, the element's name, "::before"], ...]}; ""
  // otherwise.
  std::vector<int> pseudos;
  std::string pseudoPlaces;
  // The frames whose documents are read, by backend node id, and their documents as the
  // measuring script takes them: a JSON list of {"id": frame, "objects": [...]}, each
  // object {"k": key, "t": text or not, "o": the object it is inside or -1, "f": font size,
  // "b": [left, top, right, bottom] in the frame's view, "n": its name}. A frame's frames are
  // read as part of its document.
  std::vector<int> frameOwners;
  std::string frames;
};

// A DOMSnapshot.captureSnapshot answer asked with the computed styles "position",
// "font-size", "transition-duration" and "transition-delay", in that order.
LayoutTree ReadLayoutTree(const std::string& answer);

// The same, read on a thread of its own so that no other conversion waits for it; then runs
// on the UI thread.
void ReadLayoutTreeApart(std::string answer, std::function<void(LayoutTree)> then);
