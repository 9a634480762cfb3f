// A view holds the page when the document fits in it and it keeps the window's layout: no
// box's content crosses the box's content edge, with the content's own margins, further
// than in the window (a scroll box beside the page's content may show less of its own);
// no box out of the flow or moved by a transform covers content it does not cover in the
// window, nor does a box inside one; every frame shows as much of its document as in the
// window; text keeps the window's size; and every other piece of content (an image, a chart,
// a control, a box of a set aspect ratio, the length of a block's lines) keeps the size the
// window gives it, inside the sheet's sides. An open shadow tree is read in its host's place.

// The rules a view keeps to hold the page, by the names the log gives them. A rule that a
// view breaks answers how much taller the view must be (-1: it does not tell) and why, in
// words built only then.
const FITS = 'fits';          // the document fits in the view
const OVERFLOW = 'overflow';  // no box's content reaches further past its bottom
const SPACING = 'spacing';    // nor crosses its content edge further, with its margins
const COVER = 'cover';        // no placed box covers content it does not cover in the window
const FRAME_SHOWS = 'frame';  // every frame shows as much of its document
const TEXT_SIZE = 'text';     // text keeps its size
const CONTENT = 'content';    // content keeps its size, and stays within the sheet's sides
const broken = (rule, need, why) => ({ need, why: rule + ': ' + why });
const MOST_NAME = 40;  // characters of a page's id or classes in the log
const tenths = (v) => Math.round(v * 10) / 10;  // a length as the log gives it
// An element as the log names it: its tag with its id or its first classes, else with its
// place among the elements of that tag; with nothing of the page's that could break a line.
// Read through the built-ins themselves: a form's fields and a document's named elements
// stand in for the properties of the same name.
const LOCAL_NAME = Object.getOwnPropertyDescriptor(Element.prototype, 'localName').get;
const ATTRIBUTE = Element.prototype.getAttribute;
const BY_TAG = Document.prototype.getElementsByTagName;
const nameOf = (el) => {
  const clean = (t) => (t || '').replace(/[\s\x00-\x1f\x7f-\x9f]+/g, ' ').trim().slice(0, MOST_NAME);
  try {
    const tag = LOCAL_NAME.call(el);
    const id = clean(ATTRIBUTE.call(el, 'id'));
    if (id) return tag + '#' + id;
    const classes = clean(ATTRIBUTE.call(el, 'class')).split(' ').slice(0, 2).join('.');
    if (classes) return tag + '.' + classes;
    return tag + ' ' + (Array.prototype.indexOf.call(BY_TAG.call(document, tag), el) + 1);
  } catch (e) {
    return 'an element';
  }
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
  if ((b[i * 4 + 3] - b[i * 4 + 2]) * 2 < w.width) {
    for (const j of w.leaves) {
      tick();
      if ((j >= i && j <= w.last[i]) || (w.kind[j] & INLINE && !w.ends[j] && !w.placed.length)) continue;
      w.win.at(j);
      if (empty(b, j)) continue;
      const apart = b[j * 4 + 3] <= b[i * 4 + 2] || b[j * 4 + 2] >= b[i * 4 + 3];
      if (apart && Math.min(b[j * 4 + 1], b[i * 4 + 1]) - Math.max(b[j * 4], b[i * 4]) > 0.5) {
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
    return b[j * 4 + 1] > b[j * 4] || wb[j * 4 + 1] > wb[j * 4];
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
    top = Math.min(top, b[j * 4] - mt);
    bottom = Math.max(bottom, b[j * 4 + 1] + mb);
    wTop = Math.min(wTop, wb[j * 4] - mt);
    wBottom = Math.max(wBottom, wb[j * 4 + 1] + mb);
  }
  const lines = w.lines.get(i);
  if (lines) {
    const l = linesOf(w.els[i], w.range);
    top = Math.min(top, l[0]);
    bottom = Math.max(bottom, l[1]);
    wTop = Math.min(wTop, lines[0]);
    wBottom = Math.max(wBottom, lines[1]);
  }
  const past = (box, a, z) =>
      [Math.max(0, box[i * 4] + edge.top - a), Math.max(0, z - (box[i * 4 + 1] - edge.bottom))];
  const here = past(b, top, bottom), there = past(wb, wTop, wBottom);
  const more = Math.max(here[ABOVE] - there[ABOVE], here[BELOW] - there[BELOW]);
  if (!(more > 1)) return null;
  const side = here[ABOVE] - there[ABOVE] >= here[BELOW] - there[BELOW] ? ABOVE : BELOW;
  return broken(SPACING, more, nameOf(w.els[i]) + "'s content crosses its " + (side === ABOVE ? 'top' : 'bottom') +
                                   ' content edge by ' + tenths(here[side]) + ' px, ' + tenths(there[side]) +
                                   ' px in the window');
};

// Content that a box out of the flow or moved by a transform covers here but not in the
// window, wherever that box is placed, or a box it moves above the document's top: how
// much taller the view must be for the last of them to clear, or null. Content counts with its margins, as the
// smaller of its two layouts (an auto margin takes the room there is). The content is found
// through a grid over it: each placed box looks only at the cells it spans, and at the few
// boxes too large for the grid.
const coversMore = (w, now, view, tick) => {
  if (!w.placed.length) return null;
  // How much taller the view must be for a gap that is short of 0 here and gap in the
  // window to close, were it to close evenly on the way.
  const ahead = (short, gap) => Math.max(1, (-short / (gap - short)) * (w.view - view));
  const b = now.box, wb = w.win.box, M = w.margin;
  const live = [];
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const j of w.leaves) {
    tick();
    now.at(j);
    if (empty(b, j)) continue;
    live.push(j);
    y0 = Math.min(y0, b[j * 4] - Math.max(0, M[j * 2]));
    y1 = Math.max(y1, b[j * 4 + 1] + Math.max(0, M[j * 2 + 1]));
    x0 = Math.min(x0, b[j * 4 + 2]);
    x1 = Math.max(x1, b[j * 4 + 3]);
  }
  if (!live.length) return null;
  const cell = Math.max(8, Math.sqrt(((x1 - x0) * (y1 - y0)) / live.length));
  const cols = Math.max(1, Math.ceil((x1 - x0) / cell)), rows = Math.max(1, Math.ceil((y1 - y0) / cell));
  const col = (x) => Math.min(cols - 1, Math.max(0, Math.floor((x - x0) / cell)));
  const row = (y) => Math.min(rows - 1, Math.max(0, Math.floor((y - y0) / cell)));
  const span = new Int32Array(live.length * 4);
  const big = [];
  const start = new Int32Array(cols * rows + 1);
  for (let k = 0; k < live.length; k++) {
    tick();
    const j = live[k];
    const cx0 = col(b[j * 4 + 2]), cx1 = col(b[j * 4 + 3]);
    const cy0 = row(b[j * 4] - Math.max(0, M[j * 2])), cy1 = row(b[j * 4 + 1] + Math.max(0, M[j * 2 + 1]));
    span.set([cx0, cx1, cy0, cy1], k * 4);
    if ((cx1 - cx0 + 1) * (cy1 - cy0 + 1) > 64) {
      big.push(j);
      span[k * 4] = -1;
      continue;
    }
    for (let y = cy0; y <= cy1; y++)
      for (let x = cx0; x <= cx1; x++) start[y * cols + x + 1]++;
  }
  for (let c = 0; c < cols * rows; c++) start[c + 1] += start[c];
  const cells = new Int32Array(start[cols * rows]);
  const fill = start.slice(0, cols * rows);
  for (let k = 0; k < live.length; k++) {
    if (span[k * 4] < 0) continue;
    for (let y = span[k * 4 + 2]; y <= span[k * 4 + 3]; y++)
      for (let x = span[k * 4]; x <= span[k * 4 + 1]; x++) cells[fill[y * cols + x]++] = live[k];
  }
  // A leaf's margins, above and below, as the smaller of its two layouts.
  const margins = new Map();
  const marginsOf = (j) => {
    let m = margins.get(j);
    if (m) return m;
    m = [M[j * 2], M[j * 2 + 1]];
    if (m[0] > 0 || m[1] > 0) {
      const s = getComputedStyle(w.els[j]);
      m = [Math.min(m[0], px(s.marginTop)), Math.min(m[1], px(s.marginBottom))];
    }
    margins.set(j, m);
    return m;
  };
  const covers = (box, p, j, above, below, clip) =>
      Math.min(box[p * 4 + 1], box[j * 4 + 1] + below, clip ? clip[1] : Infinity) -
              Math.max(box[p * 4], box[j * 4] - above, clip ? clip[0] : -Infinity) > 0.5 &&
      Math.min(box[p * 4 + 3], box[j * 4 + 3], clip ? clip[3] : Infinity) -
              Math.max(box[p * 4 + 2], box[j * 4 + 2], clip ? clip[2] : -Infinity) > 0.5;
  // What the boxes that clip a leaf, and do not hold the placed box, let it show.
  const clipped = (box, layout, p, j) => {
    let c = null;
    for (let a = w.parent[j]; a > 0 && !(a <= p && p <= w.last[a]); a = w.parent[a]) {
      if ((w.kind[a] & INLINE) || !styleOf(w, a).clip) continue;
      layout.at(a);
      c = c || [-Infinity, Infinity, -Infinity, Infinity];
      c[0] = Math.max(c[0], box[a * 4]);
      c[1] = Math.min(c[1], box[a * 4 + 1]);
      c[2] = Math.max(c[2], box[a * 4 + 2]);
      c[3] = Math.min(c[3], box[a * 4 + 3]);
    }
    return c;
  };
  // How far a box is below the content, and the content below the box, with the content's
  // margins m: here, and in the window.
  const gaps = (p, j, m) => [[b[p * 4] - b[j * 4 + 1] - m[1], wb[p * 4] - wb[j * 4 + 1] - m[1]],
                             [b[j * 4] - m[0] - b[p * 4 + 1], wb[j * 4] - m[0] - wb[p * 4 + 1]]];
  // A box that does not cover the content here, above it and below it in the window (or the
  // other way), passes over it as the view grows: from where it meets the content to where
  // it clears it, each as a share of the way, as ahead() tells.
  const enters = [], leaves = [];
  const passes = (p, j) => {
    if (Math.min(b[p * 4 + 3], b[j * 4 + 3]) - Math.max(b[p * 4 + 2], b[j * 4 + 2]) <= 0.5) return;
    const [below, above] = gaps(p, j, marginsOf(j));
    let enter = null, leave = null;
    if (below[1] >= 0 && above[0] >= 0) [enter, leave] = [above, below];
    else if (above[1] >= 0 && below[0] >= 0) [enter, leave] = [below, above];
    if (!enter) return;
    enters.push(enter[0] / (enter[0] - enter[1]) * (w.view - view));
    leaves.push(ahead(leave[0], leave[1]));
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
  const newly = (p, j) => {
    // Its own content moves with it.
    const own = w.kind[p] & PLACED ? p : w.group[p];
    if (j >= own && j <= w.last[own]) return 0;
    if (!covers(b, p, j, Math.max(0, M[j * 2]), Math.max(0, M[j * 2 + 1]))) {
      passes(p, j);
      return 0;
    }
    touches[p] = 1;
    const m = marginsOf(j);
    if (!covers(b, p, j, m[0], m[1], clipped(b, now, p, j)) || covers(wb, p, j, m[0], m[1], clipped(wb, w.win, p, j)))
      return 0;
    // Where the window has it below the content (or above), the box clears the content at
    // the share of the way to the window's layout that it has left to go.
    const [below, above] = gaps(p, j, m);
    if (below[1] >= 0) return ahead(below[0], below[1]);
    if (above[1] >= 0) return ahead(above[0], above[1]);
    return b[j * 4 + 1] + m[1] - b[p * 4];
  };
  // The deepest cover, which tells the search how far to look: the placed box and the
  // content it covers (none: the box is above the document's top).
  let worst = 0, worstBox = -1, worstContent = -1;
  const deeper = (need, p, j) => {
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
    // The cells it spans here, and those it passes on its way to where the window has it,
    // when they are few.
    const top = Math.min(b[p * 4], wb[p * 4]), bottom = Math.max(b[p * 4 + 1], wb[p * 4 + 1]);
    if (bottom > y0 && top < y1 && b[p * 4 + 3] > x0 && b[p * 4 + 2] < x1) {
      const cx0 = col(b[p * 4 + 2]), cx1 = col(b[p * 4 + 3]);
      let cy0 = row(b[p * 4]), cy1 = row(b[p * 4 + 1]);
      const sy0 = row(top), sy1 = row(bottom);
      if ((cx1 - cx0 + 1) * (sy1 - sy0 - (cy1 - cy0)) <= 64) {
        cy0 = sy0;
        cy1 = sy1;
      }
      for (let y = cy0; y <= cy1; y++) {
        for (let x = cx0; x <= cx1; x++) {
          const c = y * cols + x;
          for (let k = start[c]; k < start[c + 1]; k++) {
            const j = cells[k];
            if (seen[j] === mark) continue;
            seen[j] = mark;
            tick();
            deeper(newly(p, j), p, j);
          }
        }
      }
    }
    for (const j of big) {
      tick();
      deeper(newly(p, j), p, j);
    }
  };
  for (const p of w.placed) {
    tick();
    now.at(p);
    if (empty(b, p)) continue;
    // Moved above the document's top, where nothing is printed.
    if (b[p * 4] < -0.5 && wb[p * 4] >= 0) deeper(ahead(b[p * 4], wb[p * 4]), p, -1);
    scan(p);
  }
  // A box inside a placed box moves with it, and is placed as well: a dialog centred in a
  // backdrop that covers the page in every view may cover the page's text in one of them.
  for (const i of w.inside) {
    tick();
    if (!touches[w.group[i]]) continue;
    now.at(i);
    if (!empty(b, i)) scan(i);
  }
  if (!(worst > 0)) return null;
  const placed = nameOf(w.els[worstBox]);
  const at = worstBox * BOX, content = worstContent * BOX;
  if (worstContent < 0)
    return broken(COVER, clear(worst), placed + ' is ' + tenths(-b[at + TOP]) + ' px above the document\'s top, ' +
                                           tenths(wb[at + TOP]) + ' px below it in the window');
  const m = marginsOf(worstContent);
  const over = Math.min(b[at + BOTTOM], b[content + BOTTOM] + m[BELOW]) -
               Math.max(b[at + TOP], b[content + TOP] - m[ABOVE]);
  return broken(COVER, clear(worst), placed + ' covers ' + nameOf(w.els[worstContent]) + ' over ' + tenths(over) +
                                         ' px, which it does not cover in the window');
};

// A box the view made smaller whose content reaches further past its bottom than in the
// window, or null.
const overflows = (w, now, i) => {
  const here = w.els[i].scrollHeight - now.client[i], there = w.win.scroll[i] - w.win.client[i];
  const below = here - there;
  if (!(below > 1)) return null;
  return broken(OVERFLOW, below, nameOf(w.els[i]) + "'s content runs " + tenths(here) + ' px past its bottom, ' +
                                     tenths(there) + ' px in the window');
};

// A frame that shows less of its document than in the window, or null.
const framesShow = (w, tick) => {
  for (const f of w.frames) {
    tick();
    const shows = frameShows(w.els[f.i]).height;
    const short = f.shows.height - shows;
    if (short > 1)
      return broken(FRAME_SHOWS, short, nameOf(w.els[f.i]) + ' shows ' + tenths(shows) + ' px of its document, ' +
                                            tenths(f.shows.height) + ' px in the window');
  }
  return null;
};

// Content that the view gives another size than the window does, or that it moves past the
// sheet's sides: an image, a chart, a control or a box of a set aspect ratio keeps its width
// and height, a block's text the length of its lines (its width, or its height where its
// lines run down), and none of it crosses a side it keeps inside in the window. A frame shows
// its document instead, as framesShow tells. Content in a scroll box may lose a scroll bar's
// width. How much taller the view must be: where the content grew with the view since it
// was last read short, at that rate; else the whole way to the window, where content sized
// by the view most often first comes to its size. Past a side, the search halves the way.
const keepsContent = (w, now, view, tick) => {
  const b = now.box, wb = w.win.box;
  let worst = null;
  const short = (j, dim, here, there, rate) => {
    const need = rate > 0.001 && there > here ? (there - here) / rate : Math.max(1, w.view - view);
    if (!worst || need > worst.need) worst = { need, j, dim, here, there };
  };
  for (const j of w.leaves) {
    tick();
    const k = w.kind[j];
    if ((k & FRAME) || (!(k & SIZED) && (k & INLINE))) continue;
    now.at(j);
    const width = b[j * 4 + 3] - b[j * 4 + 2], height = b[j * 4 + 1] - b[j * 4];
    const wWidth = wb[j * 4 + 3] - wb[j * 4 + 2], wHeight = wb[j * 4 + 1] - wb[j * 4];
    const last = w.sizes.get(j);
    const rateOf = (size, at) => (last && last[0] !== view ? (size - last[at]) / (view - last[0]) : 0);
    const narrower = (here, there) => (k & SCROLLED ? here < there - 20 || here > there + 1 : Math.abs(here - there) > 1);
    let off = false;
    if (k & SIZED) {
      if (narrower(width, wWidth)) {
        short(j, 'width', width, wWidth, rateOf(width, 1));
        off = true;
      }
      if (Math.abs(height - wHeight) > 1) {
        short(j, 'height', height, wHeight, rateOf(height, 2));
        off = true;
      }
    } else if (k & VERTICAL ? Math.abs(height - wHeight) > 1 : narrower(width, wWidth)) {
      const v = k & VERTICAL;
      short(j, 'lines', v ? height : width, v ? wHeight : wWidth, rateOf(v ? height : width, v ? 2 : 1));
      off = true;
    }
    // Read again in a later view, it tells how fast it grows with the view.
    if (off) w.sizes.set(j, [view, width, height]);
    // Past the sheet's sides.
    if (width > 0.5 && height > 0.5 &&
        ((b[j * 4 + 3] > w.width + 1 && b[j * 4 + 3] > wb[j * 4 + 3] + 1) || (b[j * 4 + 2] < -1 && b[j * 4 + 2] < wb[j * 4 + 2] - 1))) {
      const need = Math.max(1, (w.view - view) / 2);
      if (!worst || need > worst.need) worst = { need, j, dim: 'side', here: b[j * 4 + 2], there: wb[j * 4 + 2] };
    }
  }
  if (!worst) return null;
  const name = nameOf(w.els[worst.j]);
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
      return broken(TEXT_SIZE, -1, nameOf(w.els[j]) + "'s text is " + size + ', ' + w.font[j] + ' in the window');
  }
  return null;
};

// The first rule this view breaks, which tells how much taller a view must be at least to
// hold the page (-1: it does not tell), or null when this one holds it.
const holds = (w, view, tick) => {
  const now = Layout(w);
  // The boxes the shorter view made smaller. A box the least view read in full kept at its
  // size keeps it in a taller one.
  const n = w.els.length;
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
  return coversMore(w, now, view, tick) || keepsContent(w, now, view, tick) || framesShow(w, tick) ||
         keepsTextSize(w, tick);
};
