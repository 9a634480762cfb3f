// The shadow trees read in their hosts' places. A closed one is out of this world's reach:
// Chromium tells the engine whether the page holds nodes this world cannot reach (survey()
// counts those it can, as Chromium counts them), and the engine hands in a node of each
// closed tree that its layout tree then tells of (takeClosed()): the node's root is read as
// an open one until end(), whatever the tree holds (elements, text alone, a slot).
let closedRoots = new WeakMap();
let closedHosts = [];  // the hosts of the closed roots handed in
const shadowOf = (node) => node.shadowRoot || closedRoots.get(node) || null;
const ROOT_NODE = Node.prototype.getRootNode;

// The closed trees of the nodes handed in, each read in its host's place from here on:
// answers how many are new. A node of a tree already read, or of an open one, adds none.
const takeClosedRoots = (nodes) => {
  let taken = 0;
  for (const node of nodes) {
    if (!(node instanceof Node)) continue;
    const root = ROOT_NODE.call(node);
    if (!(root instanceof ShadowRoot) || shadowOf(root.host) === root) continue;
    closedRoots.set(root.host, root);
    closedHosts.push(root.host);
    ++taken;
  }
  return taken;
};

const forgetClosedRoots = () => {
  closedRoots = new WeakMap();
  closedHosts = [];
};

// A frame's document, where this world reaches it: an iframe's or an object's, or the SVG
// document of an embed.
const frameDocument = (el) => {
  try {
    return el.contentDocument || (typeof el.getSVGDocument === 'function' ? el.getSVGDocument() : null);
  } catch (e) {
    return null;
  }
};

// The nodes of every tree and frame's document this world reaches, as DevTools' search of
// every node counts them: each element, text, comment and CDATA section under a document's
// root element or in a shadow tree; how many frames' documents it reached, and how many
// frames lay out a box.
const reachedNodes = () => {
  let count = 0, documents = 0, frames = 0;
  const tops = [document.documentElement];
  for (let k = 0; k < tops.length; k++) {
    const top = tops[k];
    if (!top) continue;
    const walker = (top.ownerDocument || top).createTreeWalker(top, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT |
                                                                       NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_CDATA_SECTION);
    for (let node = top.nodeType === 1 ? top : walker.nextNode(); node; node = walker.nextNode()) {
      ++count;
      if (node.nodeType !== 1) continue;
      const shadow = shadowOf(node);
      if (shadow) tops.push(shadow);
      if (FRAMES.has(node.localName)) {
        const r = node.getBoundingClientRect();
        if (r.width > SLIVER && r.height > SLIVER) ++frames;
        const doc = frameDocument(node);
        if (doc && doc.documentElement) {
          ++documents;
          tops.push(doc.documentElement);
        }
      }
    }
  }
  return { nodes: count, documents, frames };
};

// The hosts whose closed trees are not read, each standing for its tree where the tree lays
// out only text inside its box, at its size: told by their places among the elements read,
// which must be the layout tree's (told is false where they are not, and the trees are then
// read after all).
let standing = null;
const standHosts = (w) => {
  if (!standing) return;
  standing.told = w.els.length === standing.elements &&
                  standing.hosts.every(([i, name]) => i < w.els.length && w.els[i].localName === name);
  if (!standing.told) return;
  for (const [i] of standing.hosts) {
    w.kind[i] |= TEXT | LEAF;
    if (!w.live[i]) w.live[i] = getComputedStyle(w.els[i]);
  }
};
