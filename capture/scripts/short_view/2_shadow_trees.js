// The shadow trees read in their hosts' places. A closed one is out of this world's reach:
// the elements that may hold one, met as the window's layout is taken down, are left for the
// engine to ask DevTools about; it hands the roots it finds to takeClosed(), and they are
// read as open ones until end(). A custom element without an open root may hold one. A
// built-in element that can host one tells it by what its own children and style cannot
// give: a child left out of the layout while it is laid out (not slotted), or, with no
// children at all, a box with content its own style does not size.
let closedRoots = new WeakMap();
let closedHosts = [];  // the hosts of the closed roots handed in
let asking = [];       // the elements the engine is to ask about next
let askedOnce = new Set();
let noting = false;    // whether the window's walk notes built-in elements that may hold one
// By parent and class, the childless children met: null where their own style sizes them,
// else those after the first; and by the first, those after it.
let kinds = new Map();
let following = new Map();
const shadowOf = (node) => node.shadowRoot || closedRoots.get(node) || null;
// A custom element's name.
const mayHoldClosed = (name) => name.indexOf('-') > 0;
// The built-in elements a shadow root can be attached to.
const HOSTS = new Set(['article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
                       'header', 'main', 'nav', 'p', 'section', 'span']);
const ask = (el) => {
  if (askedOnce.has(el)) return;
  askedOnce.add(el);
  asking.push(el);
};
// A new list of elements to ask about; note: the window's walk adds built-in ones to it.
const askAnew = (note) => {
  asking = [];
  askedOnce = new Set();
  kinds = new Map();
  following = new Map();
  noting = note;
};
// An element out of the flat tree has no computed style at all: its display reads ''. Under
// a built-in element that is itself laid out, only a shadow root leaves it out.
const unslotted = (el, display) => display === '' && el.parentElement && HOSTS.has(el.parentElement.localName);
// A built-in element with no child nodes, laid out, whose content takes room its own style
// does not give it: across for an inline box (size: its width), down for another (size: its
// client height). Answers 1 where it does, 0 where its own style sizes it (as it sizes its
// siblings of one class) and -1 where its content takes no room. Its style is read only where
// that room is there, and first its height alone.
const sizedByNothing = (el, inline, size) => {
  let s;
  if (inline) {
    s = getComputedStyle(el);
    if (size - px(s.paddingLeft) - px(s.paddingRight) - px(s.borderLeftWidth) - px(s.borderRightWidth) <= SLIVER)
      return -1;
  } else {
    const m = el.computedStyleMap();
    if (String(m.get('height')) !== 'auto') return 0;
    s = getComputedStyle(el);
    // A table's part and a list item's marker have sizes of their own; a box placed by both
    // its top and its bottom, its insets'.
    if (/table|list-item/.test(s.display) || px(s.minHeight) > 0 || s.aspectRatio !== 'auto') return 0;
    if ((s.position === 'absolute' || s.position === 'fixed') && String(m.get('top')) !== 'auto' &&
        String(m.get('bottom')) !== 'auto')
      return 0;
    if (size - px(s.paddingTop) - px(s.paddingBottom) <= SLIVER) return -1;
  }
  // Generated content is content of its own.
  for (const pseudo of ['::before', '::after']) {
    const c = getComputedStyle(el, pseudo).content;
    if (c !== 'none' && c !== 'normal') return 0;
  }
  return 1;
};

// Notes a childless built-in element that may hold a closed root. Siblings of one class have
// their sizes from the same rules: the first one's style stands for the others', and where
// it may hold a root only the first is asked about, the others once it is found to hold one
// (a grid's empty cells, stretched to their tracks, cost one question).
const noteChildless = (el, inline, size) => {
  if (size <= SLIVER || el.firstChild || !HOSTS.has(el.localName)) return;
  let byClass = kinds.get(el.parentNode);
  if (!byClass) kinds.set(el.parentNode, (byClass = new Map()));
  const kin = byClass.get(el.className);
  if (kin === null) return;
  if (kin) {
    kin.push(el);
    return;
  }
  const found = sizedByNothing(el, inline, size);
  if (found === 0) byClass.set(el.className, null);
  if (found !== 1) return;
  const others = [];
  byClass.set(el.className, others);
  following.set(el, others);
  ask(el);
};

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
  const after = following;
  askAnew(false);
  const scan = [];
  for (const root of roots) {
    if (!(root instanceof ShadowRoot) || shadowOf(root.host)) continue;
    for (const el of after.get(root.host) || []) ask(el);
    closedRoots.set(root.host, root);
    closedHosts.push(root.host);
    scan.push(root);
  }
  for (let i = 0; i < scan.length; i++) {
    for (const el of scan[i].querySelectorAll('*')) {
      if (el.shadowRoot) {
        scan.push(el.shadowRoot);
        continue;
      }
      if (mayHoldClosed(el.localName)) {
        ask(el);
        continue;
      }
      const d = getComputedStyle(el).display;
      if (unslotted(el, d)) {
        if (getComputedStyle(el.parentElement).display !== '') ask(el.parentElement);
      } else if (d !== '' && d !== 'none' && d !== 'contents' && el.firstChild === null) {
        const inline = d === 'inline';
        noteChildless(el, inline, inline ? el.getBoundingClientRect().width : el.clientHeight);
      }
    }
  }
  return asking.length;
};

const forgetClosedRoots = () => {
  closedRoots = new WeakMap();
  closedHosts = [];
  askAnew(false);
};
