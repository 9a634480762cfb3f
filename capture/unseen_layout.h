// What script cannot see of a page, as Chromium lays it out, read from its layout tree
// (DOMSnapshot.captureSnapshot): generated content (::before, ::after), what closed
// shadow trees hold, and frames' documents.
#pragma once

#include <string>
#include <vector>

struct UnseenLayout {
  struct Box {
    double top = 0, bottom = 0, left = 0, right = 0;
  };
  // A layout object of the page's document: a box, or a text with its lines.
  struct Object {
    int node = -1;        // in the snapshot's nodes, its documents' one after another
    int document = 0;     // the page's, or a frame's (each laid out in its own place)
    bool text = false;    // a text's lines, not a box
    bool unseen = false;  // generated, in a closed shadow tree, or in a frame
    bool placed = false;  // absolute, fixed or sticky
    std::string fontSize;
    Box box;
    std::vector<Box> lines;  // a text's, in order
  };
  std::vector<Object> objects;
  std::vector<int> parent;          // each node's parent node, -1 for the document
  std::vector<std::string> names;   // each node's name as the log gives it
  std::vector<bool> generated;      // each node's: a ::before or ::after
  std::vector<int> closedHosts;     // the hosts of closed shadow trees not inside another, by backend node id
  bool any = false;                 // it lays out unseen text or placed boxes
  bool read = false;                // the answer could be read
};

// The layout objects of every document in a DOMSnapshot.captureSnapshot answer asked with
// the computed styles "position" and "font-size", in that order.
UnseenLayout ReadUnseenLayout(const std::string& answer);

// Why a view lays out what script cannot see otherwise than the window does, or "": its
// text at another size or in other lines, or a placed box that covers text it does not cover
// in the window, where the box or the text is unseen.
std::string UnseenDiffers(const UnseenLayout& window, const UnseenLayout& view);
