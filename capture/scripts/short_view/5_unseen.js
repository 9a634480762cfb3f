// What the page lays out that this world cannot read as elements, read by the same rules as
// they are, as entries after them in a reading: pseudo-elements and frames' documents.
//  - A pseudo-element that lays out text keeps its size (its style, read in each view). In
//    the flow of its element, or placed absolutely inside it, the element's box stands for
//    it, as for the element's own text. One placed of its own elsewhere (absolute, fixed,
//    sticky, transformed), or placed with a placed box whose own box is empty (a toast out
//    of a tray), has a box of its own, which DevTools tells (the engine asks for the boxes a
//    rule needs, and hands them in).
//  - A frame's document is read from Chromium's layout tree, handed in: its text, and its
//    placed boxes with what they hold, each where the frame shows it. A frame that keeps its
//    size in a view keeps its document's layout; one that does not needs that view's tree.
// The pseudo-elements are found from the rules of the page's sheets, each shadow tree's too;
// from Chromium's layout tree where a sheet cannot be read; and on an empty box, where a
// closed shadow tree with no node of its own may give its host some.

// Those whose box DevTools tells, through the element's pseudo().
const PSEUDO_BOX = new Set(['::before', '::after', '::marker']);
const PSEUDO_OF = Element.prototype.pseudo;
const GENERATES = /^::(before|after|marker|scroll-)/;
// Elements that can host a shadow tree, besides custom elements.
const HOSTS = new Set(['article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
                       'header', 'main', 'nav', 'p', 'section', 'span']);

let unreadSheets = false;  // a sheet of the page could not be read
let handedPseudos = [];    // pseudo-elements the layout tree told of, where a sheet could not be read
// The same told by their elements' places among those read, where the tree was read before the
// script: { elements, pseudos: [[place, name, pseudo]] }, told false where those are not the
// script's; null for none.
let placedPseudos = null;
let handedFrames = [];     // frames' documents from the layout tree: { owner, id, objects }
// What the engine handed in for each view (0: the window): the boxes DevTools told, by
// entry, and each frame's objects as that view's layout tree lays them out, by key.
let supplies = new Map();
// What a check needed and had no box for: the window's and the view's boxes, the view's tree.
let wanted = null;
// One that is text reads as text of no size meanwhile, which a rule may take for a change.
const want = () => (wanted = wanted || { window: new Set(), view: new Set(), tree: false, text: false });

// The elements each rule for a pseudo-element is on, in its document or shadow tree.
const elementsOf = (scope, base) => {
  const inTree = scope instanceof ShadowRoot;
  if (base === SLOTTED) {
    if (!inTree) return [];
    const all = [];
    for (const slot of scope.querySelectorAll('slot')) all.push(...slot.assignedElements());
    return all;
  }
  const all = inTree && base.indexOf(':host') >= 0 ? [scope.host] : [];
  try {
    all.push(...scope.querySelectorAll(base));
  } catch (e) {}
  return all;
};

// What a pseudo-element of an element lays out, as the window's styles tell: nothing, or its
// style, whether it shows text and where it is placed.
const pseudoOf = (w, i, name) => {
  const el = w.els[i];
  let s = null;
  try {
    s = getComputedStyle(el, name);
  } catch (e) {
    return null;
  }
  const content = s.content;
  const given = content !== 'none' && content !== 'normal';
  let shows = false, text = false;
  if (name === '::before' || name === '::after' || name.startsWith('::scroll-')) {
    shows = given && s.display !== 'none';
    text = shows && content !== '""' && content !== "''";
  } else if (name === '::marker') {
    const own = getComputedStyle(el);
    shows = own.display.indexOf('list-item') >= 0 && content !== 'none' &&
            (given || own.listStyleType !== 'none' || own.listStyleImage !== 'none');
    text = shows;
  } else if (name === '::placeholder') {
    shows = (el.localName === 'input' || el.localName === 'textarea') && !!el.getAttribute('placeholder');
    text = shows;
  } else if (name === '::file-selector-button') {
    shows = el.localName === 'input' && el.type === 'file';
    text = shows;
  } else {
    // ::first-line, ::first-letter: the first line of a block's text.
    shows = !(w.kind[i] & INLINE);
    text = shows;
  }
  if (!shows) return null;
  const position = PSEUDO_BOX.has(name) ? s.position : 'static';
  const placed = position === 'absolute' || position === 'fixed' || position === 'sticky';
  const moved = !placed && PSEUDO_BOX.has(name) &&
                (s.transform !== 'none' || s.translate !== 'none' || s.rotate !== 'none' || s.scale !== 'none');
  return { s, text, position, placed: placed || moved };
};

// A pseudo-element's box is where its offsets put it, not moved by a transform.
const untransformed = (s) => s.transform === 'none' && s.translate === 'none' && s.rotate === 'none' &&
                               s.scale === 'none';
// Whether a pseudo-element placed absolutely against its own element lies inside that
// element's padding box, as Chromium's used values of both tell (its offsets, size, padding,
// border and margins; the element's client size): the element's box then stands for it.
const containedIn = (el, s) => {
  if (getComputedStyle(el).position === 'static') return false;
  const x = px(s.left) + px(s.marginLeft), y = px(s.top) + px(s.marginTop);
  const width = px(s.width) + px(s.paddingLeft) + px(s.paddingRight) + px(s.borderLeftWidth) + px(s.borderRightWidth);
  const height = px(s.height) + px(s.paddingTop) + px(s.paddingBottom) + px(s.borderTopWidth) + px(s.borderBottomWidth);
  return x >= 0 && y >= 0 && x + width <= el.clientWidth + SLIVER && y + height <= el.clientHeight + SLIVER;
};

const emptyRect = (el) => {
  const r = el.getBoundingClientRect();
  return r.width <= SLIVER || r.height <= SLIVER;
};

// An entry after the elements: its parent, kind, font and live style, and how it is read.
const addEntry = (w, entry, parent, kind, font, live) => {
  const i = w.els.length;
  w.els.push(null);
  w.parent.push(parent);
  w.last.push(i);
  w.kind.push(kind);
  w.font.push(font);
  w.live.push(live);
  w.margin.push(0, 0);
  w.clips.push(0);
  w.group.push(-1);
  w.unseen.push(entry);
  return i;
};

// The pseudo-elements of the page's styles on elements with boxes, each read once: where
// one lays out text in its element's flow, that element is content; where its text has a
// size of its own, that size is kept; where it has a box of its own, that box is read.
const takePseudos = (w, doc, tick) => {
  const n = w.n;
  const index = new Map();
  for (let i = 0; i < n; i++) index.set(w.els[i], i);
  const done = new Set();
  const take = (i, name) => {
    if (i === undefined) return;
    const key = i + name;
    if (done.has(key)) return;
    done.add(key);
    tick();
    const p = pseudoOf(w, i, name);
    if (!p) return;
    const el = w.els[i];
    const k = w.kind[i];
    // Named only where the log names it (label()): a seat map's thousands of cells need none.
    const entry = (untold) => ({ el, pseudo: name, untold });
    // Placed against its own element, inside it (a seat's badge, a cell's bullet): the
    // element's box stands for it, as for its text.
    const within = p.position === 'absolute' && untransformed(p.s) && containedIn(el, p.s);
    // Placed against the view, or against a box that its element's group moves.
    const alone = !within && p.placed && (p.position === 'fixed' || !(k & (PLACED | INSIDE)));
    const withGroup = !within && !alone && (k & (PLACED | INSIDE)) && (p.placed || emptyRect(el));
    if ((alone || withGroup) && PSEUDO_BOX.has(name) && PSEUDO_OF) {
      let kind = p.text ? TEXT | LEAF : 0;
      if (alone) kind |= PLACED | (p.position === 'sticky' ? 0 : OUT);
      else kind |= INSIDE;
      const j = addEntry(w, entry(false), i, kind, p.s.fontSize, p.text ? p.s : null);
      w.group[j] = alone ? -1 : k & PLACED ? i : w.group[i];
      if (!alone) w.withUnseen.add(w.group[j]);
      return;
    }
    if (alone || withGroup) {
      // Placed, and no box of its own can be told: it cannot be compared.
      addEntry(w, entry(true), i, 0, '', null);
      return;
    }
    if (!p.text) return;
    // Generated text is content of its element's; a first line's or letter's, a
    // placeholder's, are the element's own text at another size.
    if (!(k & LEAF) && GENERATES.test(name)) w.kind[i] = k | TEXT | LEAF;
    if (!w.live[i]) w.live[i] = getComputedStyle(el);
    if (p.s.fontSize !== w.font[i]) addEntry(w, entry(false), i, 0, p.s.fontSize, p.s);
  };
  const scopes = [doc, ...w.hosts.map(shadowOf)];
  for (const scope of scopes) {
    const { list, unread } = scopePseudoRules(scope, tick);
    unreadSheets = unreadSheets || unread;
    for (const [base, name] of list)
      for (const el of elementsOf(scope, base)) take(index.get(el), name);
  }
  // An empty box may have a closed shadow tree that gives it generated content alone.
  for (let i = 0; i < n; i++) {
    if (w.last[i] !== i || (w.kind[i] & LEAF)) continue;
    const name = w.els[i].localName;
    if (!HOSTS.has(name) && name.indexOf('-') < 0) continue;
    take(i, '::before');
    take(i, '::after');
  }
  for (const pseudo of handedPseudos) {
    const el = pseudo && pseudo.element;
    if (el) take(index.get(el), pseudo.type);
  }
  if (placedPseudos) {
    const placed = placedPseudos;
    placed.told = !placed.pseudos.length ||
                  (n === placed.elements && placed.pseudos.every(([i, name]) => i < n && w.els[i].localName === name));
    if (placed.told) for (const [i, , name] of placed.pseudos) take(i, name);
  }
  return index;
};

// The frames' documents handed in, each object after the elements in the order the layout
// tree gives them (an object's own after it), where its frame has a box.
const takeFrames = (w, index) => {
  w.frameDocs = [];
  for (const f of handedFrames) {
    const fi = index.get(f.owner);
    if (fi === undefined) continue;
    const el = w.els[fi];
    const s = getComputedStyle(el);
    const frame = { i: fi, owner: f.id, dx: px(s.borderLeftWidth) + px(s.paddingLeft),
                    dy: px(s.borderTopWidth) + px(s.paddingTop), padX: px(s.paddingLeft) + px(s.paddingRight),
                    padY: px(s.paddingTop) + px(s.paddingBottom), width: 0, height: 0, first: w.els.length, byKey: new Map() };
    frame.width = el.clientWidth - frame.padX;
    frame.height = el.clientHeight - frame.padY;
    const at = [];
    for (const o of f.objects) {
      const parent = o.o >= 0 && o.o < at.length ? at[o.o] : fi;
      let kind = o.t ? TEXT | LEAF | SIZED : PLACED | OUT;
      if (parent !== fi && (w.kind[parent] & (PLACED | INSIDE))) kind |= INSIDE;
      const j = addEntry(w, { name: nameOf(el) + ': ' + o.n, frame, key: o.k, box: o.b, font: o.f }, parent,
                         kind, o.f, null);
      if (o.t) w.live[j] = { get fontSize() { return frameFont(w, j, innerHeight); } };
      if (kind & INSIDE) w.group[j] = w.kind[parent] & PLACED ? parent : w.group[parent];
      frame.byKey.set(o.k, j);
      at.push(j);
    }
    // An object's own come after it: its last is the last of them.
    for (let j = w.els.length - 1; j >= frame.first; j--) {
      const p = w.parent[j];
      if (p >= frame.first && w.last[p] < w.last[j]) w.last[p] = w.last[j];
    }
    w.frameDocs.push(frame);
  }
};

// Every entry after the elements, as the window lays the page out.
const takeUnseen = (w, doc, tick) => {
  w.unseen = [];
  w.withUnseen = new Set();  // the placed boxes whose groups hold pseudo-elements' boxes
  const index = takePseudos(w, doc, tick);
  takeFrames(w, index);
};

// The entries after the elements in the reading's lists, as the elements' are; those whose
// boxes every view asks for; and frames' objects read in the window.
const listUnseen = (w, win) => {
  w.asked = [];
  for (let i = w.n; i < w.els.length; i++) {
    const k = w.kind[i];
    const e = w.unseen[i - w.n];
    if (k & LEAF) w.leaves.push(i);
    if (k & PLACED) w.placed.push(i);
    if (k & INSIDE) w.inside.push(i);
    if (w.live[i]) w.fonts.push(i);
    if (e.pseudo && (k & (LEAF | PLACED))) w.asked.push(i);
  }
  for (const f of w.frameDocs) {
    win.at(f.i);
    for (let j = f.first; j < f.first + f.byKey.size; j++) frameObject(w, win, f, j, w.unseen[j - w.n].box);
  }
};

// A frame's object where the frame shows it in a layout: its box in the frame's document
// moved to the frame's content box, and clipped to it.
const frameObject = (w, L, f, j, b) => {
  const at = j * BOX;
  const x = leftOf(L.box, f.i) + f.dx, y = topOf(L.box, f.i) + f.dy;
  const width = L === w.win ? f.width : w.els[f.i].clientWidth - f.padX;
  const height = L === w.win ? f.height : w.els[f.i].clientHeight - f.padY;
  L.box[at + TOP] = Math.max(y, Math.min(y + height, y + b[1]));
  L.box[at + BOTTOM] = Math.max(y, Math.min(y + height, y + b[3]));
  L.box[at + LEFT] = Math.max(x, Math.min(x + width, x + b[0]));
  L.box[at + RIGHT] = Math.max(x, Math.min(x + width, x + b[2]));
};

// An entry's box in a layout: what DevTools told for that view; a frame's object where its
// frame keeps its size, as in the window, else as the view's tree lays it out. One not told
// is wanted, and reads as nothing meanwhile.
const unseenAt = (w, L, i) => {
  const e = w.unseen[i - w.n];
  const window = L === w.win;
  const view = window ? 0 : L.view;
  const given = supplies.get(view);
  if (e.frame) {
    const f = e.frame;
    if (!window) L.at(f.i);
    const keeps = window || (Math.abs(w.els[f.i].clientWidth - f.padX - f.width) <= SLACK &&
                             Math.abs(w.els[f.i].clientHeight - f.padY - f.height) <= SLACK);
    const laid = keeps ? null : given && given.frames.get(f.owner);
    if (!keeps && !laid) {
      want().tree = true;
      return L.box;
    }
    frameObject(w, L, f, i, keeps ? e.box : (laid.get(e.key) || { b: [0, 0, 0, 0] }).b);
  } else {
    const b = given && given.boxes.get(i);
    if (!b) {
      if (!e.untold) {
        want()[window ? 'window' : 'view'].add(i);
        // Read in a view, it is compared with the window's, which is asked for with it.
        if (!window && !w.win.read[i] && !(supplies.get(0) && supplies.get(0).boxes.has(i))) wanted.window.add(i);
        if (w.kind[i] & LEAF) wanted.text = true;
      }
      return L.box;
    }
    L.box.set(b, i * BOX);
    // Read in a view, it is compared with the window's, which is asked for as well.
    if (!window && !w.win.read[i]) w.win.at(i);
  }
  L.read[i] = 1;
  return L.box;
};

// A frame's object's text size in the view being read: as its tree lays it out there, where
// that was needed, else the window's.
const frameFont = (w, i, view) => {
  const e = w.unseen[i - w.n];
  const given = supplies.get(view);
  const laid = given && given.frames.get(e.frame.owner);
  const o = laid && laid.get(e.key);
  return o ? o.f : e.font;
};

// The boxes DevTools told of entries for a view (0: the window), each [entry, top, bottom,
// left, right]; and frames' documents as that view's tree lays them out.
const supply = (view, boxes, frames) => {
  let given = supplies.get(view);
  if (!given) supplies.set(view, (given = { boxes: new Map(), frames: new Map() }));
  for (const b of boxes || []) {
    const box = Float64Array.from(b.slice(1));
    given.boxes.set(b[0], box);
    // The window's layout is read as taken down: what DevTools told of it goes in at once.
    if (view === 0 && window_ && b[0] >= window_.n && b[0] < window_.els.length) {
      window_.win.box.set(box, b[0] * BOX);
      window_.win.read[b[0]] = 1;
    }
  }
  for (const f of frames || []) {
    const byKey = new Map();
    for (const o of f.objects) byKey.set(o.k, o);
    given.frames.set(f.id, byKey);
  }
};

// The pseudo-elements of entries, by index: null where there is none.
const pseudoObjects = (w, list) =>
    list.map((i) => {
      const e = w && i >= w.n && i < w.els.length ? w.unseen[i - w.n] : null;
      return e && e.pseudo ? PSEUDO_OF.call(e.el, e.pseudo) : null;
    });

const forgetUnseen = () => {
  unreadSheets = false;
  handedPseudos = [];
  placedPseudos = null;
  handedFrames = [];
  supplies = new Map();
  wanted = null;
};
