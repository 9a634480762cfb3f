// A view holds the page when the document fits in it and it keeps the window's layout: no
// box's content crosses the box's content edge, with the content's own margins, further
// than in the window (a scroll box beside the page's content may show less of its own),
// nor reaches further past a side the box clips it at;
// no box out of the flow or moved by a transform covers content it does not cover in the
// window, nor does a box inside one; every frame shows as much of its document as in the
// window; text keeps the window's size; and every other piece of content (an image, a chart,
// a control, a box of a set aspect ratio, the length of a block's lines) keeps the size the
// window gives it, inside the sheet's sides. A shadow tree is read in its host's place: an
// open one, and a closed one the engine found.

// The rules a view keeps to hold the page, by the names the log gives them. A rule that a
// view breaks answers how much taller the view must be (-1: it does not tell) and why, in
// words built only then.
const FITS = 'fits';          // the document fits in the view
const OVERFLOW = 'overflow';  // no box's content reaches further past its bottom or its side
const SPACING = 'spacing';    // nor crosses its content edge further, with its margins
const COVER = 'cover';        // no placed box covers content it does not cover in the window
const FRAME_SHOWS = 'frame';  // every frame shows as much of its document
const TEXT_SIZE = 'text';     // text keeps its size
const CONTENT = 'content';    // content keeps its size, and stays within the sheet's sides
const broken = (rule, need, why) => ({ need, why: rule + ': ' + why });
const LEAST_STEP = 1;  // px: the least a view that breaks a rule must grow by
const MOST_NAME = 40;  // characters of a page's id or classes in the log
const tenths = (v) => Math.round(v * 10) / 10;  // a length as the log gives it
// An element as the log names it: its tag with its id or its first classes, else with its
// place among the elements of that tag; with nothing of the page's that could break a line.
// Read through the built-ins themselves: a form's fields and a document's named elements
// stand in for the properties of the same name.
const LOCAL_NAME = Object.getOwnPropertyDescriptor(Element.prototype, 'localName').get;
const ATTRIBUTE = Element.prototype.getAttribute;
const BY_TAG = Document.prototype.getElementsByTagName;
const ITEM = HTMLCollection.prototype.item;
const ORDER = Node.prototype.compareDocumentPosition;
// Its place among the document's elements of its tag (0: none), found by halving: a seat map
// has thousands of each.
const placeOf = (el, tag) => {
  const all = BY_TAG.call(document, tag);
  let lo = 0, hi = all.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = ITEM.call(all, mid);
    if (at === el) return mid + 1;
    if (ORDER.call(at, el) & Node.DOCUMENT_POSITION_FOLLOWING) lo = mid + 1;
    else hi = mid - 1;
  }
  return 0;
};
const nameOf = (el) => {
  const clean = (t) => (t || '').replace(/[\s\x00-\x1f\x7f-\x9f]+/g, ' ').trim().slice(0, MOST_NAME);
  try {
    const tag = LOCAL_NAME.call(el);
    const id = clean(ATTRIBUTE.call(el, 'id'));
    if (id) return tag + '#' + id;
    const classes = clean(ATTRIBUTE.call(el, 'class')).split(' ').slice(0, 2).join('.');
    if (classes) return tag + '.' + classes;
    return tag + ' ' + placeOf(el, tag);
  } catch (e) {
    return 'an element';
  }
};
// An entry of a reading as the log names it: an element, or what comes after them.
const label = (w, i) => {
  if (i < w.n) return nameOf(w.els[i]);
  const e = w.unseen[i - w.n];
  return e.name || nameOf(e.el) + e.pseudo;
};

// A scroll box may show fewer of its lines than in the window when it is a side column:
// narrower than half the view, with content beside it in the window (a docs sidebar, a
// table of contents). One that holds the page's content, with nothing beside it or wider
// than what is (an app shell's main area, a dashboard's beside its nav), shows as much as
// in the window.
const aside = (w, i, tick) => {
  if (w.aside.has(i)) return w.aside.get(i);
  const b = w.win.box;
  let beside = false;
  if ((rightOf(b, i) - leftOf(b, i)) * 2 < w.width) {
    for (const j of w.leaves) {
      tick();
      if (j >= w.n || (j >= i && j <= w.last[i]) || (w.kind[j] & INLINE && !w.ends[j] && !w.placed.length)) continue;
      w.win.at(j);
      if (empty(b, j)) continue;
      const apart = rightOf(b, j) <= leftOf(b, i) || leftOf(b, j) >= rightOf(b, i);
      if (apart && Math.min(bottomOf(b, j), bottomOf(b, i)) - Math.max(topOf(b, j), topOf(b, i)) > SLIVER) {
        beside = true;
        break;
      }
    }
  }
  w.aside.set(i, beside);
  return beside;
};

// How much further a box the view made smaller lets its content cross its content edge
// than the window does, or null. Its content: its children in the flow with their margins, and its own lines.
// A margin counts where it cannot fold into the box's own (against a border or padding, or
// in a flex or grid container), as laid out here: an auto margin takes the room there is.
const keepsSpacing = (w, now, i, edge, tick) => {
  const upper = (w.kind[i] & ITEMS) || edge.top > 0;
  const lower = (w.kind[i] & ITEMS) || edge.bottom > 0;
  const b = now.box, wb = w.win.box;
  let top = Infinity, bottom = -Infinity, wTop = Infinity, wBottom = -Infinity;
  const flows = (c) => {
    tick();
    const j = w.child[c];
    const k = w.kind[j];
    if ((k & OUT) || ((k & INLINE) && !w.ends[j])) return false;
    now.at(j);
    return bottomOf(b, j) > topOf(b, j) || bottomOf(wb, j) > topOf(wb, j);
  };
  // In a block's flow the first and the last of its children reach furthest.
  const flow = [];
  const a = w.first[i], z = w.first[i + 1];
  if (w.kind[i] & ITEMS) {
    for (let c = a; c < z; c++) if (flows(c)) flow.push(w.child[c]);
  } else {
    let c = a;
    while (c < z && !flows(c)) c++;
    let d = z - 1;
    while (d > c && !flows(d)) d--;
    if (c < z) flow.push(w.child[c]);
    if (d > c) flow.push(w.child[d]);
  }
  for (const j of flow) {
    const k = w.kind[j];
    let mt = 0, mb = 0;
    if (!(k & INLINE) && (upper || lower)) {
      const s = getComputedStyle(w.els[j]);
      if (upper) mt = px(s.marginTop);
      if (lower) mb = px(s.marginBottom);
    }
    top = Math.min(top, topOf(b, j) - mt);
    bottom = Math.max(bottom, bottomOf(b, j) + mb);
    wTop = Math.min(wTop, topOf(wb, j) - mt);
    wBottom = Math.max(wBottom, bottomOf(wb, j) + mb);
  }
  const lines = w.lines.get(i);
  if (lines) {
    const l = linesOf(w.els[i], w.range);
    top = Math.min(top, l[TOP]);
    bottom = Math.max(bottom, l[BOTTOM]);
    wTop = Math.min(wTop, lines[TOP]);
    wBottom = Math.max(wBottom, lines[BOTTOM]);
  }
  const past = (box, a, z) =>
      [Math.max(0, topOf(box, i) + edge.top - a), Math.max(0, z - (bottomOf(box, i) - edge.bottom))];
  const here = past(b, top, bottom), there = past(wb, wTop, wBottom);
  const more = Math.max(here[ABOVE] - there[ABOVE], here[BELOW] - there[BELOW]);
  if (!(more > SLACK)) return null;
  const side = here[ABOVE] - there[ABOVE] >= here[BELOW] - there[BELOW] ? ABOVE : BELOW;
  return broken(SPACING, more, label(w, i) + "'s content crosses its " + (side === ABOVE ? 'top' : 'bottom') +
                                   ' content edge by ' + tenths(here[side]) + ' px, ' + tenths(there[side]) +
                                   ' px in the window');
};

// The grid over the content: its cells are at least LEAST_CELL px wide, for content boxes
// that are few or small; a content box across more than MOST_CELLS of them is looked at by
// every placed box instead, and a placed box's way to where the window has it is looked along
// when it passes no more than MOST_WAY_CELLS.
const LEAST_CELL = 8;
const MOST_CELLS = 64;
const MOST_WAY_CELLS = 64;
// Content of one class, when there is this much of it, has a grid of its own, at most
// MOST_GRIDS of them: a placed box then passes over its own class's grid for one look.
const LEAST_OWN_GRID = 64;
const MOST_GRIDS = 8;
// The placed boxes a view that breaks the cover rule remembers, those its reading puts last
// to clear the content: in a view just short of one that holds the page, they are looked at
// first.
const CLEARS_LAST = 16;
// The cells a content box spans, SPAN numbers to a box: its first and last column and row.
const SPAN = 4, FIRST_COL = 0, LAST_COL = 1, FIRST_ROW = 2, LAST_ROW = 3;
// Which of a gap's two lengths is the view's, and which the window's.
const HERE = 0, IN_WINDOW = 1;

// A leaf's margins, above and below, as the smaller of its two layouts: an auto margin takes
// the room there is.
const leafMargins = (w, j) => {
  const m = [marginAbove(w.margin, j), marginBelow(w.margin, j)];
  if (m[ABOVE] > 0 || m[BELOW] > 0) {
    const s = getComputedStyle(w.els[j]);
    m[ABOVE] = Math.min(m[ABOVE], px(s.marginTop));
    m[BELOW] = Math.min(m[BELOW], px(s.marginBottom));
  }
  return m;
};

// Whether a box covers content in a layout, with the content's margins above and below, where
// a clip (TOP, BOTTOM, LEFT, RIGHT) lets it show; and how far the two meet across.
const covers = (box, p, j, above, below, clip) =>
    Math.min(bottomOf(box, p), bottomOf(box, j) + below, clip ? clip[BOTTOM] : Infinity) -
            Math.max(topOf(box, p), topOf(box, j) - above, clip ? clip[TOP] : -Infinity) > SLIVER &&
    Math.min(rightOf(box, p), rightOf(box, j), clip ? clip[RIGHT] : Infinity) -
            Math.max(leftOf(box, p), leftOf(box, j), clip ? clip[LEFT] : -Infinity) > SLIVER;
const across = (box, p, j) => Math.min(rightOf(box, p), rightOf(box, j)) - Math.max(leftOf(box, p), leftOf(box, j));

// A placed box and the content it clears last (-1: it is above the document's top), with
// their boxes in the view that read them, BOX numbers to each.
const clearing = (b, p, j) => {
  const at = new Float64Array(2 * BOX);
  for (let e = 0; e < BOX; e++) {
    at[e] = b[p * BOX + e];
    if (j >= 0) at[BOX + e] = b[j * BOX + e];
  }
  return { p, j, at };
};

// In a view that holds the page, where a box the last view to break the cover rule put last
// to clear the content clears it by less than a pixel's move: the view a pixel shorter,
// where it would still cover it, and why; or null. Each edge goes on as it went from that
// view to this one, on a line that also meets the window's layout; the content is clipped by
// nothing the box is not in. The page is not laid out again for a view it tells of this way.
const coversBelow = (w, now, view) => {
  const last = w.clearing;
  if (!last || !(last.view < view - 1)) return null;
  const b = now.box, wb = w.win.box;
  const span = view - last.view, ahead = w.view - view;
  // An edge a pixel lower down, from where it was, is and is in the window; NaN off a line.
  const lower = (then, here, there) => {
    const rate = (here - then) / span;
    return Math.abs(here + rate * ahead - there) <= SLACK ? here - rate : NaN;
  };
  // How far the box and the content meet down, with the content's margins m.
  const down = (pTop, pBottom, jTop, jBottom, m) =>
      Math.min(pBottom, jBottom + m[BELOW]) - Math.max(pTop, jTop - m[ABOVE]);
  // Whether a box's sides stayed where they were, the content's as the second of at.
  const sides = (at, k, i) => Math.abs(at[k * BOX + LEFT] - leftOf(b, i)) <= SLACK &&
                              Math.abs(at[k * BOX + RIGHT] - rightOf(b, i)) <= SLACK;
  for (const { p, j, at } of last.boxes) {
    now.at(p);
    const top = lower(at[TOP], topOf(b, p), topOf(wb, p));
    if (j < 0) {
      if (top < -SLIVER && topOf(wb, p) >= 0)
        return { view: view - 1, why: COVER + ': ' + label(w, p) + ' is ' + tenths(-top) + " px above the " +
                                      "document's top, " + tenths(topOf(wb, p)) + ' px below it in the window' };
      continue;
    }
    now.at(j);
    if (!sides(at, 0, p) || !sides(at, 1, j) || !(across(b, p, j) > SLIVER)) continue;
    let clips = false;
    for (let a = w.parent[j]; a > 0 && !(a <= p && p <= w.last[a]) && !clips; a = w.parent[a])
      clips = !(w.kind[a] & INLINE) && styleOf(w, a).clip;
    if (clips) continue;
    const m = leafMargins(w, j);
    if (covers(wb, p, j, m[ABOVE], m[BELOW])) continue;
    const over = down(top, lower(at[BOTTOM], bottomOf(b, p), bottomOf(wb, p)),
                      lower(at[BOX + TOP], topOf(b, j), topOf(wb, j)),
                      lower(at[BOX + BOTTOM], bottomOf(b, j), bottomOf(wb, j)), m);
    if (over > SLIVER)
      return { view: view - 1, why: COVER + ': ' + label(w, p) + ' covers ' + label(w, j) + ' over ' +
                                    tenths(over) + ' px, which it does not cover in the window' };
  }
  return null;
};

// Content in a grid: the cells each box spans, at least LEAST_CELL px wide, for content boxes
// that are few or small; a content box across more than MOST_CELLS of them is in big instead,
// looked at by every placed box. moved: the class of the content's shift, 0 for many.
const Grid = (w, b, list, moved, tick) => {
  const M = w.margin;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const j of list) {
    y0 = Math.min(y0, topOf(b, j) - Math.max(0, marginAbove(M, j)));
    y1 = Math.max(y1, bottomOf(b, j) + Math.max(0, marginBelow(M, j)));
    x0 = Math.min(x0, leftOf(b, j));
    x1 = Math.max(x1, rightOf(b, j));
  }
  const cell = Math.max(LEAST_CELL, Math.sqrt(((x1 - x0) * (y1 - y0)) / list.length));
  const cols = Math.max(1, Math.ceil((x1 - x0) / cell)), rows = Math.max(1, Math.ceil((y1 - y0) / cell));
  const col = (x) => Math.min(cols - 1, Math.max(0, Math.floor((x - x0) / cell)));
  const row = (y) => Math.min(rows - 1, Math.max(0, Math.floor((y - y0) / cell)));
  // The cells each content box spans; a first column of -1 for one of the big.
  const span = new Int32Array(list.length * SPAN);
  const big = [];
  const start = new Int32Array(cols * rows + 1);
  for (let k = 0; k < list.length; k++) {
    tick();
    const j = list[k];
    const cx0 = col(leftOf(b, j)), cx1 = col(rightOf(b, j));
    const cy0 = row(topOf(b, j) - Math.max(0, marginAbove(M, j)));
    const cy1 = row(bottomOf(b, j) + Math.max(0, marginBelow(M, j)));
    const at = k * SPAN;
    span[at + FIRST_COL] = cx0;
    span[at + LAST_COL] = cx1;
    span[at + FIRST_ROW] = cy0;
    span[at + LAST_ROW] = cy1;
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > MOST_CELLS) {
      big.push(j);
      span[at + FIRST_COL] = -1;
      continue;
    }
    for (let y = cy0; y <= cy1; y++)
      for (let x = cx0; x <= cx1; x++) start[y * cols + x + 1]++;
  }
  for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
  const cells = new Int32Array(start[cols * rows]);
  const fill = start.slice(0, cols * rows);
  for (let k = 0; k < list.length; k++) {
    const at = k * SPAN;
    if (span[at + FIRST_COL] < 0) continue;
    for (let y = span[at + FIRST_ROW]; y <= span[at + LAST_ROW]; y++)
      for (let x = span[at + FIRST_COL]; x <= span[at + LAST_COL]; x++) cells[fill[y * cols + x]++] = list[k];
  }
  return { moved, x0, y0, x1, y1, cols, col, row, start, cells, big };
};

// Content that a box out of the flow or moved by a transform covers here but not in the
// window, wherever that box is placed, or a box it moves above the document's top: how
// much taller the view must be for the last of them to clear, or null. Content counts with its margins, as the
// smaller of its two layouts (an auto margin takes the room there is). The content is found
// through a grid over it: each placed box looks only at the cells it spans, and at the few
// boxes too large for the grid. With quick, the first cover found is the answer, its need
// untold: the remembered boxes are looked at first.
const coversMore = (w, now, view, tick, quick) => {
  if (!w.placed.length) return null;
  // How much taller the view must be for a gap that is short of 0 here and gap in the
  // window to close, were it to close evenly on the way.
  const ahead = (short, gap) => Math.max(LEAST_STEP, (-short / (gap - short)) * (w.view - view));
  const b = now.box, wb = w.win.box, M = w.margin;
  // A placed box and content that the view moved alike, each whole, overlap as they do in the
  // window: such pairs are not compared, so that the work grows with what the view moves, not
  // with every pair of box and content (a hover layer over each cell of a table). Each box
  // moved whole has the class of how far it moved (from 1); content also needs every box that
  // clips it moved alike. Content of class 0 is compared with every placed box, a placed box
  // not moved whole (-1) with all content.
  const classes = new Map();
  let classCount = 0;
  const movedWhole = (i) => {
    const dt = topOf(b, i) - topOf(wb, i), dl = leftOf(b, i) - leftOf(wb, i);
    if (bottomOf(b, i) - bottomOf(wb, i) !== dt || rightOf(b, i) - rightOf(wb, i) !== dl) return 0;
    let row = classes.get(dl);
    if (!row) classes.set(dl, (row = new Map()));
    let c = row.get(dt);
    if (c === undefined) row.set(dt, (c = ++classCount));
    return c;
  };
  // The class every box that clips at or above an element shares: NO_CLIP where none does, 0
  // where they were not moved alike; each element's found once.
  const NO_CLIP = -1, UNKNOWN = -2;
  const clipsAbove = new Int32Array(w.els.length).fill(UNKNOWN);
  const clipClass = (a) => {
    const chain = [];
    let x = a;
    while (x >= 0 && clipsAbove[x] === UNKNOWN) {
      chain.push(x);
      x = w.parent[x];
    }
    let c = x >= 0 ? clipsAbove[x] : NO_CLIP;
    for (let k = chain.length - 1; k >= 0; k--) {
      const e = chain[k];
      if (c !== 0 && w.clips[e]) {
        tick();
        now.at(e);
        const own = movedWhole(e);
        c = c === NO_CLIP || c === own ? own : 0;
      }
      clipsAbove[e] = c;
    }
    return c;
  };
  const moved = new Int32Array(w.els.length);
  const live = [];
  const counts = new Map();
  for (const j of w.leaves) {
    tick();
    now.at(j);
    if (empty(b, j)) continue;
    live.push(j);
    const own = movedWhole(j);
    const clip = own ? clipClass(w.parent[j]) : 0;
    const c = clip === NO_CLIP || clip === own ? own : 0;
    moved[j] = c;
    if (c) counts.set(c, (counts.get(c) || 0) + 1);
  }
  if (!live.length) return null;
  // The content, in a grid over it: each placed box looks only at the cells it spans, and at
  // the few boxes too large for the grid. The largest classes have grids of their own, which
  // a placed box of the same class passes over whole; the rest share one.
  const largest =
      [...counts].filter(([, n]) => n >= LEAST_OWN_GRID).sort((x, y) => y[1] - x[1]).slice(0, MOST_GRIDS);
  const gridOf = new Map(largest.map(([c], k) => [c, k]));
  const lists = largest.map(() => []);
  const shared = [];
  for (const j of live) {
    const k = gridOf.get(moved[j]);
    (k === undefined ? shared : lists[k]).push(j);
  }
  const grids = largest.map(([c], k) => Grid(w, b, lists[k], c, tick));
  if (shared.length) grids.push(Grid(w, b, shared, 0, tick));
  // Each leaf's margins, read once.
  const margins = new Map();
  const marginsOf = (j) => {
    let m = margins.get(j);
    if (!m) margins.set(j, (m = leafMargins(w, j)));
    return m;
  };
  // What the boxes that clip a leaf, and do not hold the placed box, let it show.
  const clipped = (box, layout, p, j) => {
    let c = null;
    for (let a = w.parent[j]; a > 0 && !(a <= p && p <= w.last[a]); a = w.parent[a]) {
      if ((w.kind[a] & INLINE) || !styleOf(w, a).clip) continue;
      layout.at(a);
      c = c || [-Infinity, Infinity, -Infinity, Infinity];
      c[TOP] = Math.max(c[TOP], topOf(box, a));
      c[BOTTOM] = Math.min(c[BOTTOM], bottomOf(box, a));
      c[LEFT] = Math.max(c[LEFT], leftOf(box, a));
      c[RIGHT] = Math.min(c[RIGHT], rightOf(box, a));
    }
    return c;
  };
  // How far a box is below the content, and the content below the box, with the content's
  // margins m: each HERE and IN_WINDOW, in two pairs filled anew for each box and content.
  const below = new Float64Array(2), above = new Float64Array(2);
  const gaps = (p, j, m) => {
    below[HERE] = topOf(b, p) - bottomOf(b, j) - m[BELOW];
    below[IN_WINDOW] = topOf(wb, p) - bottomOf(wb, j) - m[BELOW];
    above[HERE] = topOf(b, j) - m[ABOVE] - bottomOf(b, p);
    above[IN_WINDOW] = topOf(wb, j) - m[ABOVE] - bottomOf(wb, p);
  };
  // A box that does not cover the content here, above it and below it in the window (or the
  // other way), passes over it as the view grows: from where it meets the content to where
  // it clears it, each as a share of the way, as ahead() tells.
  const enters = [], leaves = [], passers = [], passedOver = [];
  const passes = (p, j) => {
    if (across(b, p, j) <= SLIVER) return;
    gaps(p, j, marginsOf(j));
    let enter = null, leave = null;
    if (below[IN_WINDOW] >= 0 && above[HERE] >= 0) {
      enter = above;
      leave = below;
    } else if (above[IN_WINDOW] >= 0 && below[HERE] >= 0) {
      enter = below;
      leave = above;
    }
    if (!enter) return;
    enters.push(enter[HERE] / (enter[HERE] - enter[IN_WINDOW]) * (w.view - view));
    leaves.push(ahead(leave[HERE], leave[IN_WINDOW]));
    passers.push(p);
    passedOver.push(j);
  };
  // The least view past the covers found here that none of those boxes covers on its way.
  const clear = (from) => {
    const order = Array.from(enters.keys()).sort((x, y) => enters[x] - enters[y]);
    let need = from;
    for (const k of order) {
      if (enters[k] >= need) break;
      need = Math.max(need, leaves[k]);
    }
    return need;
  };
  // Whether a placed box overlaps no content but its own in the window, found once for the
  // boxes whose groups hold boxes only DevTools tells, through a grid over the window's content.
  const alone = (p) => {
    if (!w.alone) {
      w.alone = new Uint8Array(w.els.length);
      const inWindow = w.leaves.filter((j) => j < w.n && !empty(wb, j));
      const g = inWindow.length ? Grid(w, wb, inWindow, 0, tick) : null;
      for (const q of w.withUnseen) {
        tick();
        const own = w.kind[q] & PLACED ? q : w.group[q];
        let meets = false;
        const at = (j) => !(j >= own && j <= w.last[own]) && covers(wb, q, j, 0, 0);
        if (g && !empty(wb, q)) {
          for (let y = g.row(topOf(wb, q)); y <= g.row(bottomOf(wb, q)) && !meets; y++)
            for (let x = g.col(leftOf(wb, q)); x <= g.col(rightOf(wb, q)) && !meets; x++)
              for (let k = g.start[y * g.cols + x]; k < g.start[y * g.cols + x + 1] && !meets; k++) {
                tick();
                meets = at(g.cells[k]);
              }
          for (let k = 0; k < g.big.length && !meets; k++) meets = at(g.big[k]);
        }
        w.alone[q] = meets ? 0 : 1;
      }
    }
    return w.alone[p] === 1;
  };
  const newly = (p, j) => {
    // Its own content moves with it.
    const own = w.kind[p] & PLACED ? p : w.group[p];
    if (j >= own && j <= w.last[own]) return 0;
    if (!covers(b, p, j, Math.max(0, marginAbove(M, j)), Math.max(0, marginBelow(M, j)))) {
      passes(p, j);
      return 0;
    }
    touches[p] = 1;
    const m = marginsOf(j);
    if (!covers(b, p, j, m[ABOVE], m[BELOW], clipped(b, now, p, j)) ||
        covers(wb, p, j, m[ABOVE], m[BELOW], clipped(wb, w.win, p, j)))
      return 0;
    // Where the window has it below the content (or above), the box clears the content at
    // the share of the way to the window's layout that it has left to go.
    gaps(p, j, m);
    if (below[IN_WINDOW] >= 0) return ahead(below[HERE], below[IN_WINDOW]);
    if (above[IN_WINDOW] >= 0) return ahead(above[HERE], above[IN_WINDOW]);
    return bottomOf(b, j) + m[BELOW] - topOf(b, p);
  };
  // The deepest cover, which tells the search how far to look: the placed box and the
  // content it covers (none: the box is above the document's top).
  let worst = 0, worstBox = -1, worstContent = -1;
  // The boxes that clear last, by how much taller a view they clear in, most first.
  const lastNeed = [], lastBox = [], lastContent = [];
  const clearsIn = (need, p, j) => {
    if (lastNeed.length === CLEARS_LAST && !(need > lastNeed[CLEARS_LAST - 1])) return;
    const was = lastBox.indexOf(p);
    if (was >= 0) {
      if (!(need > lastNeed[was])) return;
      lastNeed.splice(was, 1);
      lastBox.splice(was, 1);
      lastContent.splice(was, 1);
    }
    let at = lastNeed.length;
    while (at > 0 && lastNeed[at - 1] < need) at--;
    lastNeed.splice(at, 0, need);
    lastBox.splice(at, 0, p);
    lastContent.splice(at, 0, j);
    if (lastNeed.length > CLEARS_LAST) {
      lastNeed.pop();
      lastBox.pop();
      lastContent.pop();
    }
  };
  const deeper = (need, p, j) => {
    if (need > 0 && !quick) clearsIn(need, p, j);
    if (!(need > worst)) return;
    worst = need;
    worstBox = p;
    worstContent = j;
  };
  const seen = new Int32Array(w.els.length);
  // The placed boxes that overlap content other than their own here: only what is inside
  // them can cover it.
  const touches = new Uint8Array(w.els.length);
  const scan = (p) => {
    const mark = p + 1;
    let mine = UNKNOWN;  // its class, -1 when it did not move whole: read once a grid is near
    // The cells it spans here, and those it passes on its way to where the window has it,
    // when they are few.
    const top = Math.min(topOf(b, p), topOf(wb, p)), bottom = Math.max(bottomOf(b, p), bottomOf(wb, p));
    for (let n = 0; n < grids.length; n++) {
      const g = grids[n];
      tick();
      if (!(bottom > g.y0 && top < g.y1 && rightOf(b, p) > g.x0 && leftOf(b, p) < g.x1)) continue;
      if (mine === UNKNOWN) mine = movedWhole(p) || -1;
      // What it may overlap there, it overlaps as in the window. A box whose group holds
      // boxes only DevTools tells looks whether it overlaps any, so that theirs are asked for
      // only where it does.
      // A box whose group holds boxes only DevTools tells, and which overlaps no content in
      // the window, overlaps none of what moved alike with it either: theirs are asked for
      // only where it overlaps other content.
      const alike = w.withUnseen.has(p) && alone(p) ? 0 : 1;
      if (g.moved === mine) {
        touches[p] |= alike;
        continue;
      }
      const cx0 = g.col(leftOf(b, p)), cx1 = g.col(rightOf(b, p));
      let cy0 = g.row(topOf(b, p)), cy1 = g.row(bottomOf(b, p));
      const sy0 = g.row(top), sy1 = g.row(bottom);
      if ((cx1 - cx0 + 1) * (sy1 - sy0 - (cy1 - cy0)) <= MOST_WAY_CELLS) {
        cy0 = sy0;
        cy1 = sy1;
      }
      for (let y = cy0; y <= cy1; y++) {
        for (let x = cx0; x <= cx1; x++) {
          const c = y * g.cols + x;
          for (let k = g.start[c]; k < g.start[c + 1]; k++) {
            const j = g.cells[k];
            if (seen[j] === mark) continue;
            seen[j] = mark;
            tick();
            if (moved[j] === mine) touches[p] |= alike;
            else deeper(newly(p, j), p, j);
          }
        }
      }
      // Indexed: most pages have none, and each of many placed boxes would make an iterator.
      for (let k = 0; k < g.big.length; k++) {
        tick();
        const j = g.big[k];
        if (moved[j] === mine) touches[p] |= alike;
        else deeper(newly(p, j), p, j);
      }
    }
  };
  const look = (p) => {
    tick();
    now.at(p);
    // What an empty box holds may spill out of it (a toast out of a tray with no height).
    if (empty(b, p)) {
      touches[p] = 1;
      return;
    }
    // Moved above the document's top, where nothing is printed.
    if (topOf(b, p) < -SLIVER && topOf(wb, p) >= 0) deeper(ahead(topOf(b, p), topOf(wb, p)), p, -1);
    scan(p);
  };
  if (quick)
    for (const p of w.clearsLast) {
      look(p);
      if (worst > 0) break;
    }
  for (let k = 0; k < w.placed.length && !(quick && worst > 0); k++) look(w.placed[k]);
  // A box inside a placed box moves with it, and is placed as well: a dialog centred in a
  // backdrop that covers the page in every view may cover the page's text in one of them.
  for (let k = 0; k < w.inside.length && !(quick && worst > 0); k++) {
    const i = w.inside[k];
    tick();
    if (!touches[w.group[i]]) continue;
    now.at(i);
    if (!empty(b, i)) scan(i);
  }
  if (!(worst > 0)) return null;
  let need = worst;
  if (!quick) {
    need = clear(worst);
    for (let k = 0; k < passers.length; k++) if (enters[k] < need) clearsIn(leaves[k], passers[k], passedOver[k]);
    w.clearsLast = lastBox;
    w.clearing = { view, boxes: lastBox.map((p, k) => clearing(b, p, lastContent[k])) };
  }
  const placed = label(w, worstBox);
  if (worstContent < 0)
    return broken(COVER, need, placed + ' is ' + tenths(-topOf(b, worstBox)) +
                                           ' px above the document\'s top, ' + tenths(topOf(wb, worstBox)) +
                                           ' px below it in the window');
  const m = marginsOf(worstContent);
  const over = Math.min(bottomOf(b, worstBox), bottomOf(b, worstContent) + m[BELOW]) -
               Math.max(topOf(b, worstBox), topOf(b, worstContent) - m[ABOVE]);
  return broken(COVER, need, placed + ' covers ' + label(w, worstContent) + ' over ' + tenths(over) +
                                         ' px, which it does not cover in the window');
};

// A box the view made smaller whose content reaches further past its bottom than in the
// window, or null.
const overflows = (w, now, i) => {
  const here = w.els[i].scrollHeight - now.client[i], there = w.win.scroll[i] - w.win.client[i];
  const below = here - there;
  if (!(below > SLACK)) return null;
  return broken(OVERFLOW, below, label(w, i) + "'s content runs " + tenths(here) + ' px past its bottom, ' +
                                     tenths(there) + ' px in the window');
};

// A box that clips at its sides, made narrower by the view, whose content reaches further
// past its side than in the window, or null. As it widens with the view, at the rate it
// narrowed, its content comes back.
const showsSides = (w, view, tick) => {
  for (const i of w.clipsSide) {
    tick();
    const el = w.els[i];
    const width = el.clientWidth, wWidth = w.win.clientWidth.get(i);
    if (!(width < wWidth)) continue;
    const here = el.scrollWidth - width, there = w.win.scrollWidth.get(i) - wWidth;
    const more = here - there;
    if (!(more > SLACK)) continue;
    const rate = (wWidth - width) / (w.view - view);
    return broken(OVERFLOW, Math.max(LEAST_STEP, rate > LEAST_RATE ? more / rate : w.view - view),
                  nameOf(el) + "'s content runs " + tenths(here) + " px past its side, " + tenths(there) +
                      ' px in the window');
  }
  return null;
};

// A frame that shows less of its document than in the window, or null.
const framesShow = (w, tick) => {
  for (const f of w.frames) {
    tick();
    const shows = frameShows(w.els[f.i]).height;
    const short = f.shows.height - shows;
    if (short > SLACK)
      return broken(FRAME_SHOWS, short, label(w, f.i) + ' shows ' + tenths(shows) + ' px of its document, ' +
                                            tenths(f.shows.height) + ' px in the window');
  }
  return null;
};

// Content that the view gives another size than the window does, or that it moves past the
// sheet's sides: an image, a chart, a control or a box of a set aspect ratio keeps its width
// and height, a block's text the length of its lines (its width, or its height where its
// lines run down), its own or its inline children's, and none of it crosses a side it keeps
// inside in the window. A frame keeps its width, and shows its document as framesShow tells. Content in a scroll box may lose a scroll bar's
// width. How much taller the view must be: where the content grew with the view since it
// was last read short, at that rate; else the whole way to the window, where content sized
// by the view most often first comes to its size. Past a side, the search halves the way.
// A size read short, in w.sizes: the view it was read in, its width and its height.
const READ_VIEW = 0, READ_WIDTH = 1, READ_HEIGHT = 2;
// px of size per px of view: content that grows slower than this tells no rate.
const LEAST_RATE = 0.001;
// px: the width a scroll bar may take from content in a scroll box.
const SCROLL_BAR = 20;
const keepsContent = (w, now, view, tick, quick) => {
  const b = now.box, wb = w.win.box;
  let worst = null;
  const short = (j, dim, here, there, rate) => {
    const need = rate > LEAST_RATE && there > here ? (there - here) / rate : Math.max(LEAST_STEP, w.view - view);
    if (!worst || need > worst.need) worst = { need, j, dim, here, there };
  };
  const leaves = w.leaves.length;
  for (let x = 0; x < leaves + w.lineBlocks.length; x++) {
    if (quick && worst) break;
    tick();
    const j = x < leaves ? w.leaves[x] : w.lineBlocks[x - leaves];
    const k = w.kind[j];
    if (!(k & SIZED) && (k & INLINE)) continue;
    now.at(j);
    const width = rightOf(b, j) - leftOf(b, j), height = bottomOf(b, j) - topOf(b, j);
    const wWidth = rightOf(wb, j) - leftOf(wb, j), wHeight = bottomOf(wb, j) - topOf(wb, j);
    const last = w.sizes.get(j);
    const rateOf = (size, at) =>
        (last && last[READ_VIEW] !== view ? (size - last[at]) / (view - last[READ_VIEW]) : 0);
    const narrower = (here, there) =>
        (k & SCROLLED ? here < there - SCROLL_BAR || here > there + SLACK : Math.abs(here - there) > SLACK);
    let off = false;
    if (k & SIZED) {
      if (narrower(width, wWidth)) {
        short(j, 'width', width, wWidth, rateOf(width, READ_WIDTH));
        off = true;
      }
      // A frame's height is what it shows of its document, as framesShow tells.
      if (!(k & FRAME) && Math.abs(height - wHeight) > SLACK) {
        short(j, 'height', height, wHeight, rateOf(height, READ_HEIGHT));
        off = true;
      }
    } else if (k & VERTICAL ? Math.abs(height - wHeight) > SLACK : narrower(width, wWidth)) {
      const v = k & VERTICAL;
      short(j, 'lines', v ? height : width, v ? wHeight : wWidth,
            rateOf(v ? height : width, v ? READ_HEIGHT : READ_WIDTH));
      off = true;
    }
    // Read again in a later view, it tells how fast it grows with the view.
    if (off) w.sizes.set(j, [view, width, height]);
    // Past the sheet's sides.
    if (width > SLIVER && height > SLIVER &&
        ((rightOf(b, j) > w.width + SLACK && rightOf(b, j) > rightOf(wb, j) + SLACK) ||
         (leftOf(b, j) < -SLACK && leftOf(b, j) < leftOf(wb, j) - SLACK))) {
      const need = Math.max(LEAST_STEP, (w.view - view) / 2);
      if (!worst || need > worst.need) worst = { need, j, dim: 'side', here: leftOf(b, j), there: leftOf(wb, j) };
    }
  }
  if (!worst) return null;
  const name = label(w, worst.j);
  if (worst.dim === 'side')
    return broken(CONTENT, worst.need, name + ' runs past the sheet\'s side, from ' + tenths(worst.here) + ' px, ' +
                                           tenths(worst.there) + ' px in the window');
  return broken(CONTENT, worst.need, name + "'s " + (worst.dim === 'lines' ? 'lines are ' : worst.dim + ' is ') +
                                         tenths(worst.here) + ' px, ' + tenths(worst.there) + ' px in the window');
};

// Text sized by the view (vh units, a media query on its height) drawn at another size, or
// null.
const keepsTextSize = (w, tick) => {
  for (const j of w.fonts) {
    tick();
    const size = w.live[j].fontSize;
    if (size !== w.font[j])
      return broken(TEXT_SIZE, -1, label(w, j) + "'s text is " + size + ', ' + w.font[j] + ' in the window');
  }
  return null;
};

// A pseudo-element placed where no box of its own can be told: no view but the window can be
// said to keep it.
const untold = (w) => {
  const k = w.unseen.findIndex((u) => u.untold);
  return k >= 0 ? broken(CONTENT, -1, label(w, w.n + k) + ' is placed, and its box cannot be read') : null;
};

// The first rule this view breaks, which tells how much taller a view must be at least to
// hold the page (-1: it does not tell), or null when this one holds it. With quick, only
// whether it breaks one counts. The view's boxes are read through now.
const holds = (w, now, view, tick, quick) => {
  // The boxes the shorter view made smaller. A box the least view read in full kept at its
  // size keeps it in a taller one.
  const n = w.n;
  const scan = w.shrunk && view >= w.shrunkAt ? w.shrunk : null;
  const shrunk = [];
  const count = scan ? scan.length : n;
  for (let x = 0; x < count; x++) {
    const i = scan ? scan[x] : x;
    tick();
    if (i === 0 || (w.kind[i] & INLINE)) continue;
    now.client[i] = w.els[i].clientHeight;
    if (now.client[i] < w.win.client[i]) shrunk.push(i);
  }
  if (!scan) {
    w.shrunk = shrunk;
    w.shrunkAt = view;
  }
  for (const i of shrunk) {
    tick();
    const edge = styleOf(w, i);
    if (edge.scroll && aside(w, i, tick)) continue;
    now.at(i);
    w.win.at(i);
    const crossed = overflows(w, now, i) || keepsSpacing(w, now, i, edge, tick);
    if (crossed) return crossed;
  }
  return showsSides(w, view, tick) || coversMore(w, now, view, tick, quick) ||
         keepsContent(w, now, view, tick, quick) || framesShow(w, tick) || keepsTextSize(w, tick) || untold(w);
};
