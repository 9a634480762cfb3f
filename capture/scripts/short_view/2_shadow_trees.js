// The shadow trees read in their hosts' places. A closed one is out of this world's reach:
// Chromium tells the engine whether the page holds nodes this world cannot reach (trees()
// counts those it can, as Chromium counts them), and the engine hands the closed roots it
// then finds in the layout tree to takeClosed(); they are read as open ones until end().
let closedRoots = new WeakMap();
let closedHosts = [];  // the hosts of the closed roots handed in
const shadowOf = (node) => node.shadowRoot || closedRoots.get(node) || null;

// The closed roots found, each read in its host's place from here on: answers how many are new.
const takeClosedRoots = (roots) => {
  let taken = 0;
  for (const root of roots) {
    if (!(root instanceof ShadowRoot) || shadowOf(root.host)) continue;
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

// The nodes of every tree and frame's document this world reaches, as DevTools' search for
// "<" counts them: each element under a document's root element or in a shadow tree, and
// each text or comment that holds a "<".
const reachedNodes = () => {
  let count = 0;
  const tops = [document.documentElement];
  for (let k = 0; k < tops.length; k++) {
    const top = tops[k];
    if (!top) continue;
    const walker = (top.ownerDocument || top).createTreeWalker(top, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT |
                                                                       NodeFilter.SHOW_COMMENT | NodeFilter.SHOW_CDATA_SECTION);
    for (let node = top.nodeType === 1 ? top : walker.nextNode(); node; node = walker.nextNode()) {
      if (node.nodeType !== 1) {
        if (node.data.indexOf('<') >= 0) ++count;
        continue;
      }
      ++count;
      const shadow = shadowOf(node);
      if (shadow) tops.push(shadow);
      if (FRAMES.has(node.localName)) {
        let doc = null;
        try {
          doc = node.contentDocument;
        } catch (e) {}
        if (doc) tops.push(doc.documentElement);
      }
    }
  }
  return count;
};
