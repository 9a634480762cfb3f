// The reading of the window's layout: what the window's styles tell of each element with a
// box, and each box as laid out, read once when first asked for.

// Elements that are content whatever they hold, and those that show a document of their own.
const REPLACED = new Set(['img', 'svg', 'canvas', 'video', 'input', 'textarea', 'select', 'button', 'iframe',
                          'frame', 'object', 'embed', 'picture', 'meter', 'progress']);
const FRAMES = new Set(['iframe', 'frame', 'object', 'embed']);
// What an element is, as the window's styles tell.
const INLINE = 1;    // an inline box: its vertical margins take no room
const PLACED = 2;    // absolute, fixed, sticky or transformed
const OUT = 4;       // out of the flow: absolute or fixed
const ITEMS = 8;     // a flex or grid container, whose items' margins never collapse with it
const TEXT = 16;     // has text of its own
const LEAF = 32;     // content: text of its own, or a replaced element
const FRAME = 64;
const MOVED = 128;   // transformed, in the flow or placed against a box
const SIZED = 256;   // content with a width and height of its own: replaced, or of a set aspect ratio
const VERTICAL = 512;  // its lines run down the page
const SCROLLS = 1024;  // a scroll box
const SCROLLED = 2048; // inside a scroll box
const INSIDE = 4096;   // inside a placed box, and placed with it
const CLIPS_SIDE = 8192;  // holds content it clips or scrolls at its sides
const CHILDLESS = 16384;  // has no child nodes

// The bottom of an element's box before its transform, in the document: where a print's
// pages cut it, whatever its transform draws.
const layoutBottom = (el) => {
  let top = 0;
  for (let e = el; e; e = e.offsetParent) top += e.offsetTop + (e === el ? 0 : e.clientTop);
  return top + el.offsetHeight;
};

// How far down a document's content reaches, whatever the height of its view: its root
// box as laid out, or without a DOCTYPE (a root as tall as the view) its body's boxes.
const contentOf = (doc) => {
  const root = doc.documentElement;
  const top = root.getBoundingClientRect().top;
  let bottom = doc.compatMode === 'CSS1Compat' ? root.getBoundingClientRect().bottom : top;
  const body = doc.body;
  if (body) {
    const margin = parseFloat(getComputedStyle(body).marginBottom) || 0;
    for (let c = body.firstElementChild; c; c = c.nextElementSibling)
      bottom = Math.max(bottom, c.getBoundingClientRect().bottom + margin);
  }
  return bottom - top;
};

// How much of its document a frame shows; its own height when that document is out of reach.
const frameShows = (el) => {
  let doc = null;
  try {
    doc = el.contentDocument;
  } catch (e) {}
  if (!doc || !doc.documentElement) return { height: el.clientHeight, known: false };
  return { height: Math.min(el.clientHeight, contentOf(doc)), known: true };
};

const px = (v) => parseFloat(v) || 0;
// Whether text of its own is among an element's child nodes, from its first on. A parent of
// many elements and nothing else (a seat map, a list with no spaces between its items) says
// so itself: its children are not walked in script.
const MANY_CHILDREN = 64;
const hasText = (node, first) => {
  const elements = node.childElementCount;
  if (elements >= MANY_CHILDREN && elements === node.childNodes.length) return false;
  for (let c = first; c; c = c.nextSibling)
    if (c.nodeType === 3 && /\S/.test(c.data)) return true;
  return false;
};

// An element's children as laid out: its shadow root's in place of its own, a slot's
// assigned elements (or, with none, its own); null: its own, through its sibling links.
// A closed shadow root the engine did not find: its host's own children stand for it.
const laidOut = (node, root, name) => {
  if (root) return root.firstElementChild ? Array.from(root.children) : [];
  if (name === 'slot' && typeof node.assignedElements === 'function' && node.getRootNode() !== document) {
    const assigned = node.assignedNodes();
    if (assigned.length) return node.assignedElements();
  }
  return null;
};

// The elements with boxes, in the order they are laid out (a shadow tree's in its host's
// place), with what the window's styles tell of each: a subtree without a box (display:
// none) is passed over whole, an element that is only its children (display: contents) is
// passed through. Each element's nearest such ancestor, and the last element of its subtree.
const takeStyles = (doc, tick) => {
  const els = [], parent = [], last = [], kind = [], font = [], live = [], margin = [], hosts = [], clips = [];
  const open = [], near = [], frames = [];
  const root = doc.documentElement;
  let transforms = givesTransforms(doc, tick);
  let node = root;
  while (node) {
    tick();
    // Each read of the page costs more than the script around it: each is read once.
    const name = node.localName;
    const shadow = shadowOf(node);
    if (!transforms && shadow) transforms = givesTransforms(shadow, tick);
    const s = getComputedStyle(node);
    const d = s.display;
    const p = near.length ? near[near.length - 1] : -1;
    let i = -1;
    // Out of the flat tree (a child its host's shadow tree leaves out) as without a box.
    const gone = d === 'none' || d === '';
    if (!gone && shadow) hosts.push(node);
    if (!gone && d !== 'contents') {
      i = els.length;
      els.push(node);
      parent.push(p);
      last.push(i);
      const position = s.position;
      let k = d === 'inline' ? INLINE : 0;
      if (position === 'absolute' || position === 'fixed') k |= OUT | PLACED;
      else if (position === 'sticky') k |= PLACED;
      // Inline boxes take no transform; a fixed box is placed in the view whatever its own.
      if (transforms && position !== 'fixed' && !(k & INLINE) &&
          (s.transform !== 'none' || s.translate !== 'none' || s.rotate !== 'none' || s.scale !== 'none'))
        k |= PLACED | MOVED;
      if (d.indexOf('flex') >= 0 || d.indexOf('grid') >= 0) k |= ITEMS;
      if (REPLACED.has(name)) {
        k |= LEAF | SIZED;
        if (FRAMES.has(name)) k |= FRAME;
      }
      const ratio = s.aspectRatio;
      if (ratio && ratio !== 'auto' && !(k & INLINE)) k |= LEAF | SIZED;
      // A host's text is its shadow tree's as well (a closed tree holding text alone).
      const first = node.firstChild, inTree = shadow && shadow.firstChild;
      if (!first && !inTree) k |= CHILDLESS;
      else if ((first && hasText(node, first)) || (inTree && hasText(shadow, inTree))) k |= TEXT | LEAF;
      if ((k & TEXT) && /^(vertical|sideways)/.test(s.writingMode)) k |= VERTICAL;
      if (p >= 0) {
        if (kind[p] & (SCROLLS | SCROLLED)) k |= SCROLLED;
        // Inside a placed box: placed with it.
        if (kind[p] & (PLACED | INSIDE)) k |= INSIDE;
      }
      kind.push(k);
      clips.push(0);
      const size = s.fontSize;
      font.push(size);
      // The live style of text, and of a box whose size differs from its parent's: read again
      // in each view, where a new reading of each would cost more than the page's layout.
      live.push((k & TEXT) || p < 0 || size !== font[p] ? s : null);
      // Content's margins, where they take room: above, below.
      if ((k & LEAF) && !(k & INLINE)) margin.push(px(s.marginTop), px(s.marginBottom));
      else margin.push(0, 0);
    }
    // What a replaced element holds (an SVG's shapes) is drawn as part of it.
    const list = gone || (i >= 0 && name === 'svg') ? [] : laidOut(node, shadow, name);
    const firstChild = list ? list[0] : node.firstElementChild;
    if (firstChild) {
      // A scroll box tells its content that it scrolls.
      if (i >= 0) {
        const x = s.overflowX, y = s.overflowY;
        if (/^(auto|scroll|overlay)$/.test(y)) kind[i] |= SCROLLS;
        if (!(kind[i] & INLINE) && x !== 'visible') kind[i] |= CLIPS_SIDE;
        // What it holds is drawn only inside it.
        if (!(kind[i] & INLINE) && (x !== 'visible' || y !== 'visible')) clips[i] = 1;
      }
      open.push(i);
      near.push(i >= 0 ? i : p);
      frames.push({ node, list, k: 1 });
      node = firstChild;
      continue;
    }
    if (i >= 0) last[i] = els.length - 1;
    // The next element as laid out: a sibling, else the next of an ancestor's.
    for (;;) {
      const f = frames[frames.length - 1];
      if (!f) {
        node = null;
        break;
      }
      const sibling = f.list ? (f.k < f.list.length ? f.list[f.k++] : null) : node.nextElementSibling;
      if (sibling) {
        node = sibling;
        break;
      }
      frames.pop();
      near.pop();
      const j = open.pop();
      if (j >= 0) last[j] = els.length - 1;
      node = f.node;
    }
  }
  return { els, parent, last, kind, font, live, margin, hosts, clips };
};

// A layout's boxes, BOX numbers to an element: its border box's top, bottom, left and right,
// read through these. A clip, a box of its own, and a pair of lines keep the same order.
const BOX = 4, TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3;
const topOf = (b, i) => b[i * BOX + TOP];
const bottomOf = (b, i) => b[i * BOX + BOTTOM];
const leftOf = (b, i) => b[i * BOX + LEFT];
const rightOf = (b, i) => b[i * BOX + RIGHT];
// Content's margins where they take room, PAIR numbers to an element; and which of a pair
// of lengths is above and below.
const PAIR = 2, ABOVE = 0, BELOW = 1;
const marginAbove = (M, j) => M[j * PAIR + ABOVE];
const marginBelow = (M, j) => M[j * PAIR + BELOW];
// px: a width, a height or an overlap up to a sliver is none, and lengths that differ by no
// more than the slack are the same: both are rounding.
const SLIVER = 0.5;
const SLACK = 1;

const empty = (b, i) => bottomOf(b, i) - topOf(b, i) <= SLIVER || rightOf(b, i) - leftOf(b, i) <= SLIVER;

// Runs of sibling boxes read in one call: a parent of many childless boxes and nothing else
// (a seat map, a grid of cells), each child one box, in order. Each is from, to (its first
// and last element) and the parent's node.
const runsOf = (w) => {
  const n = w.n;
  const runOf = new Int32Array(n).fill(-1);
  const runs = [];
  for (let p = 0; p < n; p++) {
    const from = w.first[p], to = w.first[p + 1];
    if (to - from < MANY_CHILDREN) continue;
    const node = w.els[p];
    if (node.childElementCount !== to - from || node.childNodes.length !== to - from) continue;
    let one = true;
    for (let c = from; c < to && one; c++) {
      const j = w.child[c];
      one = (w.kind[j] & (CHILDLESS | INLINE)) === CHILDLESS && w.els[j].parentNode === node &&
            (c === from || j === w.child[c - 1] + 1);
    }
    if (!one) continue;
    for (let c = from; c < to; c++) runOf[w.child[c]] = runs.length;
    runs.push({ node, from: w.child[from], to: w.child[to - 1] });
  }
  return { runOf, runs };
};

// A layout's boxes, each read once when first asked for: its border box, for a box that is
// not inline its client and scroll heights, and for one that clips at its sides its client
// and scroll widths. A box in a run is read with its run, in one call for all of them, where
// that call tells one box for each.
const Layout = (w) => {
  const n = w.els.length;  // the elements and what comes after them
  const box = new Float64Array(n * BOX);
  const read = new Uint8Array(n);
  const L = { box, read, client: new Float64Array(n), scroll: new Float64Array(n), clientWidth: new Map(),
              scrollWidth: new Map() };
  const tried = new Uint8Array(w.runs.length);
  const range = document.createRange();
  const readRun = (r) => {
    if (tried[r]) return false;
    tried[r] = 1;
    const run = w.runs[r];
    range.selectNodeContents(run.node);
    const rects = range.getClientRects();
    if (rects.length !== run.to - run.from + 1) return false;
    for (let i = run.from, k = 0; i <= run.to; i++, k++) {
      const rect = rects[k];
      const at = i * BOX;
      box[at + TOP] = rect.top;
      box[at + BOTTOM] = rect.bottom;
      box[at + LEFT] = rect.left;
      box[at + RIGHT] = rect.right;
      read[i] = 1;
    }
    return true;
  };
  L.view = innerHeight;
  L.at = (i) => {
    if (read[i]) return box;
    if (i >= w.n) return unseenAt(w, L, i);
    if (w.runOf[i] >= 0 && readRun(w.runOf[i])) return box;
    read[i] = 1;
    const el = w.els[i];
    const r = el.getBoundingClientRect();
    const at = i * BOX;
    box[at + TOP] = r.top;
    box[at + BOTTOM] = r.bottom;
    box[at + LEFT] = r.left;
    box[at + RIGHT] = r.right;
    return box;
  };
  return L;
};

// The top and bottom of an element's own lines (TOP, BOTTOM): its first and its last line of
// text.
const linesOf = (el, range) => {
  let top = Infinity, bottom = -Infinity;
  const take = (c) => {
    range.selectNodeContents(c);
    const r = range.getBoundingClientRect();
    if (r.bottom > r.top) {
      top = Math.min(top, r.top);
      bottom = Math.max(bottom, r.bottom);
    }
  };
  const text = (c) => c.nodeType === 3 && /\S/.test(c.data);
  let a = el.firstChild;
  while (a && !text(a)) a = a.nextSibling;
  let z = el.lastChild;
  while (z && !text(z)) z = z.previousSibling;
  if (a) take(a);
  if (z && z !== a) take(z);
  return [top, bottom];
};

const takeWindow = (doc, tick) => {
  const w = takeStyles(doc, tick);
  const n = w.els.length;
  w.n = n;
  standHosts(w);
  // The nearest placed box each element inside one is placed with.
  w.group = new Array(n).fill(-1);
  for (let i = 0; i < n; i++) {
    const p = w.parent[i];
    if (w.kind[i] & INSIDE) w.group[i] = w.kind[p] & PLACED ? p : w.group[p];
  }
  // What this world cannot read as elements comes after them, read by the same rules.
  takeUnseen(w, doc, tick);
  w.parent = Int32Array.from(w.parent);
  w.last = Int32Array.from(w.last);
  w.kind = Uint16Array.from(w.kind);
  w.margin = Float64Array.from(w.margin);
  w.clips = Uint8Array.from(w.clips);
  w.group = Int32Array.from(w.group);
  // Each element's children with boxes; of its inline children, only the first and the
  // last tell how far its lines reach.
  const first = new Int32Array(n + 1);
  const child = new Int32Array(n);
  const ends = new Uint8Array(n);
  const lastInline = new Int32Array(n).fill(-1);
  for (let j = 0; j < n; j++) {
    const p = w.parent[j];
    if (p < 0) continue;
    first[p + 1]++;
    if (w.kind[j] & INLINE) {
      if (lastInline[p] < 0) ends[j] = 1;
      lastInline[p] = j;
    }
  }
  for (let i = 0; i < n; i++) {
    first[i + 1] += first[i];
    if (lastInline[i] >= 0) ends[lastInline[i]] = 1;
  }
  const at = first.slice(0, n);
  for (let j = 0; j < n; j++) if (w.parent[j] >= 0) child[at[w.parent[j]]++] = j;
  Object.assign(w, { first, child });
  Object.assign(w, runsOf(w));
  const win = Layout(w);
  Object.assign(w, { ends, win, range: doc.createRange(), lines: new Map(), leaves: [], placed: [],
                     fonts: [], frames: [], moved: [], aside: new Map(), style: new Map(), width: innerWidth,
                     shrunk: null, shrunkAt: 0, view: innerHeight, inside: [], sizes: new Map(), clearsLast: [],
                     clearing: null, clipsSide: [], lineBlock: new Set(), lineBlocks: [] });
  for (let i = 0; i < n; i++) {
    if (w.kind[i] & PLACED) w.placed.push(i);
    if ((w.kind[i] & INSIDE) && (!(w.kind[i] & INLINE) || (w.kind[i] & LEAF))) w.inside.push(i);
  }
  for (let i = 0; i < n; i++) {
    tick();
    const k = w.kind[i];
    const el = w.els[i];
    if (k & LEAF) w.leaves.push(i);
    // A block whose lines are all its inline children's: they are as long as it is wide.
    if ((k & (TEXT | INLINE)) === (TEXT | INLINE)) {
      let a = w.parent[i];
      while (a >= 0 && (w.kind[a] & INLINE)) a = w.parent[a];
      if (a >= 0 && !(w.kind[a] & (TEXT | SIZED)) && !w.lineBlock.has(a)) {
        w.lineBlock.add(a);
        w.lineBlocks.push(a);
      }
    }
    // Text keeps its size, wherever the size comes from.
    if (w.live[i]) w.fonts.push(i);
    if (!(k & INLINE)) {
      win.at(i);
      win.client[i] = el.clientHeight;
      win.scroll[i] = el.scrollHeight;
      if (k & CLIPS_SIDE) {
        w.clipsSide.push(i);
        win.clientWidth.set(i, el.clientWidth);
        win.scrollWidth.set(i, el.scrollWidth);
      }
      if (k & TEXT) w.lines.set(i, linesOf(el, w.range));
    } else if (w.ends[i] || (k & (PLACED | INSIDE | SIZED)) || ((k & LEAF) && w.placed.length)) {
      win.at(i);
    }
    if (k & FRAME) w.frames.push({ i, shows: frameShows(el) });
    if ((k & MOVED) && layoutBottom(el) <= innerHeight) w.moved.push(i);
  }
  listUnseen(w, win);
  // The window's layout is gone once the view changes: what was not read here is not read,
  // but for what DevTools tells of it, handed in.
  win.at = (i) => (i < n ? win.box : unseenAt(w, win, i));
  return w;
};

// What a box's own style tells of it, the same in every view: the content edge's distance
// from its border box, above and below, whether it scrolls, and whether it clips.
const NO_STYLE = { top: 0, bottom: 0, scroll: false, clip: false };
const styleOf = (w, i) => {
  if (i >= w.n) return NO_STYLE;
  let v = w.style.get(i);
  if (v) return v;
  const s = getComputedStyle(w.els[i]);
  v = { top: px(s.borderTopWidth) + px(s.paddingTop), bottom: px(s.borderBottomWidth) + px(s.paddingBottom),
        scroll: /^(auto|scroll|overlay)$/.test(s.overflowY), clip: s.overflowX !== 'visible' || s.overflowY !== 'visible' };
  w.style.set(i, v);
  return v;
};
