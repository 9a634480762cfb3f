// Measures a page no taller than its window in shorter views, in a world of the engine's
// own: the page's scripts neither run here nor see what this reads.
//   begin()      in the window: transitions off, the window's layout taken down;
//   check(view)  in a view that tall: the content's height, and whether that view lays the
//                page out as the window does;
//   end()        in the window again: transitions back, with nothing left to run; answers
//                the view's height.
// A view holds the page when the document fits in it, no box's content crosses the box's
// edges unless it does so in the window too (scroll boxes may show less of theirs), nothing
// placed against the view covers content it does not cover in the window, and every frame
// shows as much of its document as in the window.
(function () {
  'use strict';
  // New transitions start with no time; one running goes on, where none would cancel it.
  const NO_TRANSITIONS = '*,*::before,*::after{transition-duration:0s!important;transition-delay:0s!important}';
  const MOST_RUNNING = 200;
  const REPLACED = new Set(['IMG', 'SVG', 'CANVAS', 'VIDEO', 'INPUT', 'TEXTAREA', 'SELECT', 'BUTTON', 'IFRAME',
                            'FRAME', 'OBJECT', 'EMBED', 'PICTURE', 'METER', 'PROGRESS']);
  const FRAMES = new Set(['IFRAME', 'FRAME', 'OBJECT', 'EMBED']);
  let sheet = null;

  // A running transition whose end value another view changes would be cut short or begun
  // again: its property keeps its end value while the page is measured.
  const runningTransitions = () => {
    const path = (el) => {
      let selector = '';
      for (; el.parentElement; el = el.parentElement)
        selector = '>:nth-child(' + (Array.prototype.indexOf.call(el.parentElement.children, el) + 1) + ')' + selector;
      return ':root' + selector;
    };
    let rules = '';
    let n = 0;
    for (const a of document.getAnimations()) {
      if (!(a instanceof CSSTransition) || a.playState !== 'running' || n >= MOST_RUNNING) continue;
      const target = a.effect && a.effect.target;
      // A path of child indexes reaches only what is in the document itself, not in a shadow tree.
      const frames = target && target.getRootNode() === document ? a.effect.getKeyframes() : [];
      if (!frames.length) continue;
      const property = a.transitionProperty;
      const key = property.startsWith('--') ? property : property.replace(/-([a-z])/g, (m, c) => c.toUpperCase());
      const end = frames[frames.length - 1][key];
      if (typeof end !== 'string' || !end || /[{};]/.test(end)) continue;
      rules += path(target) + (a.effect.pseudoElement || '') + '{' + property + ':' + end + '!important}';
      n++;
    }
    return rules;
  };
  let window_ = null;  // the window's layout

  const contentHeight = () => {
    const root = document.documentElement;
    const body = document.body;
    return Math.max(root ? root.scrollHeight : 0, body ? body.scrollHeight : 0);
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

  // Each element's box, in the view as it stands.
  const takeDown = (els) => {
    const n = els.length;
    const box = new Float64Array(n * 6);
    for (let i = 0; i < n; i++) {
      const el = els[i];
      const r = el.getBoundingClientRect();
      box[i * 6] = r.top;
      box[i * 6 + 1] = r.bottom;
      box[i * 6 + 2] = r.left;
      box[i * 6 + 3] = r.right;
      box[i * 6 + 4] = el.clientHeight;
      box[i * 6 + 5] = el.scrollHeight;
    }
    return box;
  };

  const leavesOf = (w) => {
    if (w.leaves) return w.leaves;
    const leaves = [];
    for (let i = 0; i < w.els.length; i++) {
      const el = w.els[i];
      let text = REPLACED.has(el.tagName.toUpperCase());
      for (let n = el.firstChild; n && !text; n = n.nextSibling)
        if (n.nodeType === 3 && n.data.trim()) text = true;
      if (text) leaves.push(i);
    }
    return (w.leaves = leaves);
  };

  const overlaps = (a, ai, b, bi) =>
    Math.min(a[ai * 6 + 1], b[bi * 6 + 1]) - Math.max(a[ai * 6], b[bi * 6]) > 0.5 &&
    Math.min(a[ai * 6 + 3], b[bi * 6 + 3]) - Math.max(a[ai * 6 + 2], b[bi * 6 + 2]) > 0.5;

  // Content that a box placed against the view covers here but not in the window.
  const coversMore = (w, box, i) => {
    if (box[i * 6 + 1] - box[i * 6] <= 0.5 || box[i * 6 + 3] - box[i * 6 + 2] <= 0.5) return false;
    const el = w.els[i];
    for (const j of leavesOf(w)) {
      if (j === i || el.contains(w.els[j])) continue;
      if (overlaps(box, i, box, j) && !overlaps(w.box, i, w.box, j)) return true;
    }
    return false;
  };

  // The top of a box's content: the highest of its children.
  const childrenTop = (w, box, i) => {
    let top = Infinity;
    for (let c = w.els[i].firstElementChild; c; c = c.nextElementSibling) {
      const j = w.index.get(c);
      if (j !== undefined && box[j * 6 + 1] > box[j * 6]) top = Math.min(top, box[j * 6]);
    }
    return top;
  };

  // Placed against the bottom of the view, or of a box as tall as the view lets it be: it
  // moved with that bottom. A box centred in the view, or placed against its top, did not.
  const againstBottom = (w, box, i, view) => {
    const el = w.els[i];
    const position = getComputedStyle(el).position;
    if (position !== 'absolute' && position !== 'fixed') return false;
    const cb = position === 'fixed' ? null : el.offsetParent;
    const j = cb ? w.index.get(cb) : undefined;
    const positioned = cb && getComputedStyle(cb).position !== 'static';
    if (!positioned || j === undefined)
      return Math.abs(box[i * 6] - w.box[i * 6] - (view - w.view)) <= 1;
    const moved = box[i * 6] - box[j * 6] - (w.box[i * 6] - w.box[j * 6]);
    return Math.abs(moved - (box[j * 6 + 4] - w.box[j * 6 + 4])) <= 1;
  };

  const holds = (w, view) => {
    const box = takeDown(w.els);
    for (let i = 1; i < w.els.length; i++) {
      const el = w.els[i];
      const o = i * 6;
      // A box the shorter view made smaller: does its content now cross its edges?
      if (box[o + 4] < w.box[o + 4]) {
        const below = box[o + 5] - box[o + 4] > w.box[o + 5] - w.box[o + 4] + 1;
        const padTop = box[o] + el.clientTop;
        const above = Math.max(0, padTop - childrenTop(w, box, i)) >
                      Math.max(0, w.box[o] + el.clientTop - childrenTop(w, w.box, i)) + 1;
        if ((below || above) && !/^(auto|scroll)$/.test(getComputedStyle(el).overflowY)) return false;
      }
      // A box that moved against its parent may be placed against the view's bottom.
      const p = w.parent[i];
      const moved = p < 0 ? box[o] - w.box[o] : box[o] - box[p * 6] - (w.box[o] - w.box[p * 6]);
      if (Math.abs(moved) > 0.5 && againstBottom(w, box, i, view) && coversMore(w, box, i)) return false;
    }
    for (const f of w.frames) {
      const now = frameShows(w.els[f.i]);
      if (now.height < f.shows.height - 1) return false;
    }
    return true;
  };

  window.__vtrxShortView = {
    begin() {
      const doc = document;
      try {
        sheet = new CSSStyleSheet();
        sheet.replaceSync(NO_TRANSITIONS + runningTransitions());
        doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
      } catch (e) {
        sheet = null;
      }
      const els = Array.from(doc.getElementsByTagName('*'));
      const index = new Map();
      els.forEach((el, i) => index.set(el, i));
      const parent = new Int32Array(els.length);
      const frames = [];
      els.forEach((el, i) => {
        const p = el.parentElement ? index.get(el.parentElement) : undefined;
        parent[i] = p === undefined ? -1 : p;
        if (FRAMES.has(el.tagName.toUpperCase())) frames.push({ i, shows: null });
      });
      window_ = { els, index, parent, frames, box: takeDown(els), leaves: null, view: innerHeight };
      for (const f of frames) f.shows = frameShows(els[f.i]);
      return true;
    },
    check(view) {
      const height = contentHeight();
      if (!window_ || height > view || innerHeight !== view) return { height, view: innerHeight, holds: false };
      return { height, view: innerHeight, holds: holds(window_, view) };
    },
    end() {
      // The window's style is computed while transitions are still off, so that turning them
      // back on starts none.
      contentHeight();
      const doc = document;
      if (sheet) {
        try {
          doc.adoptedStyleSheets = doc.adoptedStyleSheets.filter((s) => s !== sheet);
        } catch (e) {}
      }
      sheet = null;
      window_ = null;
      return innerHeight;
    }
  };
})();
