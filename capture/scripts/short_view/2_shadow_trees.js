// The shadow trees read in their hosts' places. A closed one is out of this world's reach:
// the elements that may hold one, custom elements without an open root met as the window's
// layout is taken down, are left for the engine to ask DevTools about; it hands the roots it
// finds to takeClosed(), and they are read as open ones until end(). A closed root on a
// built-in element (a div) is not looked for.
let closedRoots = new WeakMap();
let closedHosts = [];  // the hosts of the closed roots handed in
let asking = [];       // the elements the engine is to ask about next
const shadowOf = (node) => node.shadowRoot || closedRoots.get(node) || null;
const mayHoldClosed = (node) => node.localName.indexOf('-') > 0;

// The elements to ask about (at depth 0), or (at depth 1) their parents where one holds
// several of them among few children: one round trip tells of all its children.
const closedCandidates = (depth) => {
  const by = new Map();
  for (const el of asking) by.set(el.parentNode, (by.get(el.parentNode) || 0) + 1);
  const parents = new Set();
  const alone = [];
  for (const el of asking) {
    const p = el.parentNode, k = by.get(p);
    if (p && k > 1 && p.childNodes.length <= 16 * k) parents.add(p);
    else alone.push(el);
  }
  return depth ? [...parents] : alone;
};

// The closed roots found, each read in its host's place from here on; what may hold one
// inside them is asked about in turn: answers how many.
const takeClosedRoots = (roots) => {
  asking = [];
  const scan = [];
  for (const root of roots) {
    if (!(root instanceof ShadowRoot) || shadowOf(root.host)) continue;
    closedRoots.set(root.host, root);
    closedHosts.push(root.host);
    scan.push(root);
  }
  for (let i = 0; i < scan.length; i++) {
    for (const el of scan[i].querySelectorAll('*')) {
      if (el.shadowRoot) scan.push(el.shadowRoot);
      else if (mayHoldClosed(el)) asking.push(el);
    }
  }
  return asking.length;
};

const forgetClosedRoots = () => {
  closedRoots = new WeakMap();
  closedHosts = [];
  asking = [];
};
