// Measures a page no taller than its window in shorter views, in a world of the engine's
// own: the page's scripts neither run here nor see what this reads.
//   begin()      in the window: transitions off, the window's layout taken down; answers how
//                many elements may hold a closed shadow root, when some may;
//   candidates(), takeClosed(...roots), again()
//                those elements, the closed roots DevTools found for them, and the window's
//                layout taken down again with those roots' trees;
//   check(view)  in a view that tall: the content's height, whether that view lays the page
//                out as the window does, and if not how much taller it must be at least
//                (-1: only the text's sizes differ) and why; with heightOnly, the height alone;
//   end()        in the window again: transitions back, with nothing left to run; answers
//                the view's height.
// A view holds the page when the document fits in it and it keeps the window's layout: no
// box's content crosses the box's content edge, with the content's own margins, further
// than in the window (a scroll box beside the page's content may show less of its own);
// no box out of the flow or moved by a transform covers content it does not cover in the
// window, nor does a box inside one; every frame shows as much of its document as in the
// window; text keeps the window's size; and every other piece of content (an image, a chart,
// a control, a box of a set aspect ratio, the length of a block's lines) keeps the size the
// window gives it, inside the sheet's sides. A shadow tree is read in its host's place: an
// open one, and a closed one the engine found (see closedRoots).
// Only elements with boxes are read, each once per check, and overlaps are found through a
// grid: the work grows with the boxes laid out. Past its work a check answers that it ran
// out, and the page keeps the least view known to hold it.
(function () {
  'use strict';
  // New transitions start with no time; one running goes on, where none would cancel it.
  const NO_TRANSITION = '{transition-duration:0s!important;transition-delay:0s!important}';
  // Every element, with more ids than a page's own selectors have: it beats their important
  // declarations outside layers as well.
  const ANY = ':is(*,#a#a#a#a#a#a#a#a#a#a)';
  const EVERY = ANY + ',' + ANY + '::before,' + ANY + '::after';
  // The engine's own layer inside each of the page's layers that gives an important
  // transition: within a layer, the important declarations of its sublayers beat its own.
  const SUBLAYER = 'vtrx-held';
  const MOST_RUNNING = 200;
  // Past these, every element's transitions are turned off, at the cost of restyling them all.
  const MOST_SELECTORS = 2000;
  const MOST_INLINE = 200;
  // Nothing is drawn while the page stands in the other views: only their layout is read, and
  // drawing a page of many boxes costs more than laying it out. A root clipped to nothing
  // draws none of them, and no other element's style changes.
  const UNDRAWN = ':root{clip-path:inset(50%)!important}';
  const REPLACED = new Set(['IMG', 'SVG', 'CANVAS', 'VIDEO', 'INPUT', 'TEXTAREA', 'SELECT', 'BUTTON', 'IFRAME',
                            'FRAME', 'OBJECT', 'EMBED', 'PICTURE', 'METER', 'PROGRESS']);
  const FRAMES = new Set(['IFRAME', 'FRAME', 'OBJECT', 'EMBED']);
  // The work one evaluation may do in the page, and the whole measurement, counted in the
  // boxes and pairs of boxes read: the same on a busy machine as on a quiet one, and growing
  // with the page, so that only a reading that grows faster than the page runs out.
  const WORK_BASE = 200000;
  const WORK_PER_ELEMENT = 64;
  const STEPS_OF_WORK = 4;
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
  const RAN_OUT = 'ran out';
  // What begin() answers when a transition that another view would start cannot be turned off:
  // the page keeps its window's height, and starts none.
  const UNHELD = 'unheld';
  const UNHELD_ANSWER = 'a transition is given where no sheet of the engine can turn it off';
  let sheets = [];  // the engine's own, each with the document or shadow root it was added to

  // Closed shadow roots are out of this world's reach. The elements that may hold one, custom
  // elements without an open root met as the window's layout is taken down, are left for the
  // engine to ask DevTools about; it hands the roots it finds to takeClosed(), and they are
  // read as open ones until end(). A closed root on a built-in element (a div) is not looked for.
  let closedRoots = new WeakMap();
  let closedHosts = [];  // the hosts of the closed roots handed in
  let asking = [];       // the elements the engine is to ask about next
  const shadowOf = (node) => node.shadowRoot || closedRoots.get(node) || null;
  const mayHoldClosed = (node) => node.localName.indexOf('-') > 0;

  // An element as a path of child indexes from its document's root, or from the top of its
  // shadow tree.
  const path = (el) => {
    const index = (list, e) => Array.prototype.indexOf.call(list, e) + 1;
    let selector = '';
    for (; el.parentElement; el = el.parentElement)
      selector = '>:nth-child(' + index(el.parentElement.children, el) + ')' + selector;
    const top = el.parentNode;
    return top instanceof ShadowRoot ? ':host>:nth-child(' + index(top.children, el) + ')' + selector
                                     : ':root' + selector;
  };

  const still = (value) => /^\s*0m?s(\s*,\s*0m?s)*\s*$/.test(value);
  const important = (style) => style.getPropertyPriority('transition-duration') === 'important' ||
                               style.getPropertyPriority('transition-delay') === 'important';
  // A layer's name inside the layer it is in; one without a name stays out of reach.
  const ANONYMOUS = {};
  const inLayer = (outer, name) =>
      outer === ANONYMOUS || name === '' ? ANONYMOUS : outer ? outer + '.' + name : name;

  // The rules the page's sheets give its transitions with, as the engine's rules that turn
  // them off, each tagged with the namespaces its sheet declares; a sheet read once, however
  // many shadow trees share it. null when a sheet cannot be read (from another origin) or its
  // rules mean something else out of it (nested, scoped). An important transition is turned
  // off in a sublayer of the engine's inside the layer that gives it; one in a layer without a
  // name is beaten by nothing the engine can add: UNHELD, with its selector.
  const readSheets = new WeakMap();
  const styleTexts = new Map();
  const sheetRules = (sheet, layer, tick) => {
    const owner = sheet.ownerNode;
    const text = !layer && owner && owner.localName === 'style' ? owner.textContent : null;
    const known = text !== null ? styleTexts.get(text) : readSheets.get(sheet);
    if (known !== undefined && !layer) return known;
    const found = [];
    const rules = sheet.cssRules;
    let ns = '';
    for (const r of rules) {
      if (r instanceof CSSNamespaceRule) ns += r.cssText;
      else if (!(r instanceof CSSImportRule) && !(r instanceof CSSLayerStatementRule)) break;
    }
    const visit = (list, layer) => {
      for (const r of list) {
        tick();
        if (r instanceof CSSImportRule) {
          const into = r.layerName === null ? layer : inLayer(layer, r.layerName);
          const inner = r.styleSheet && sheetRules(r.styleSheet, into, tick);
          if (!inner) return false;
          found.push(...inner);
        } else if (r instanceof CSSStyleRule) {
          if (r.cssRules && r.cssRules.length) return false;
          const d = r.style.getPropertyValue('transition-duration');
          if (!(d || r.style.getPropertyValue('transition')) || still(d)) continue;
          const rule = r.selectorText + NO_TRANSITION;
          if (!important(r.style) || !layer) found.push([ns, rule]);
          else if (layer === ANONYMOUS) found.push([ns, UNHELD, r.selectorText]);
          else found.push([ns, '@layer ' + layer + '.' + SUBLAYER + '{' + rule + '}']);
        } else if (typeof CSSScopeRule !== 'undefined' && r instanceof CSSScopeRule) {
          return false;
        } else if (r instanceof CSSLayerBlockRule) {
          if (!visit(r.cssRules, inLayer(layer, r.name))) return false;
        } else if (r.cssRules && !visit(r.cssRules, layer)) {
          return false;
        }
        if (found.length > MOST_SELECTORS) return false;
      }
      return true;
    };
    const answer = visit(rules, layer) ? found : null;
    if (!layer) {
      if (text !== null) styleTexts.set(text, answer);
      else readSheets.set(sheet, answer);
    }
    return answer;
  };

  // Whether a selector matches an element of a document or shadow root: one it cannot tell of
  // (a pseudo-element, the shadow tree's host, prefixes of its sheet's own) may.
  const gives = (scope, selector) => {
    if (/::|:host/.test(selector)) return true;
    try {
      return scope.querySelector(selector) !== null;
    } catch (e) {
      return true;
    }
  };

  // The texts of the engine's sheets that turn off the transitions the page's styles give in a
  // document or a shadow root, each sheet with the namespaces its selectors need: the rules'
  // selectors, and the elements whose own style attribute gives one. Every element's are
  // turned off where that cannot be told or there are too many. Turning transitions off only
  // where they are given keeps the restyle to those elements. An important transition in a
  // style attribute, or in a layer without a name on an element there is, beats every sheet
  // of the engine's (UNHELD).
  const heldTexts = (scope, tick) => {
    const groups = new Map();
    let n = 0, every = false;
    for (const sheet of [...scope.styleSheets, ...scope.adoptedStyleSheets]) {
      let rules = null;
      try {
        rules = sheetRules(sheet, null, tick);
      } catch (e) {
        if (e === RAN_OUT) throw e;
      }
      if (!rules || n + rules.length > MOST_SELECTORS) {
        every = true;
        continue;
      }
      for (const [ns, rule, selector] of rules) {
        if (rule === UNHELD && gives(scope, selector)) throw UNHELD;
        if (rule !== UNHELD) groups.set(ns, (groups.get(ns) || '') + rule);
      }
      n += rules.length;
    }
    const inline = scope.querySelectorAll('[style*="transition" i]');
    if (inline.length > MOST_INLINE) every = true;
    let own = '';
    for (const el of inline) {
      tick();
      if (still(el.style.getPropertyValue('transition-duration'))) continue;
      if (important(el.style)) throw UNHELD;
      if (!every) own += path(el) + NO_TRANSITION;
    }
    // Every element's, and those in layers that the rule for every element does not beat.
    if (every) groups.set('', EVERY + NO_TRANSITION + (groups.get('') || ''));
    else if (own) groups.set('', (groups.get('') || '') + own);
    return [...groups].map(([ns, rules]) => ns + rules);
  };

  // A running transition whose end value another view changes would be cut short or begun
  // again: its property keeps its end value while the page is measured.
  const runningTransitions = (scope) => {
    let rules = '';
    let n = 0;
    for (const a of scope.getAnimations()) {
      if (!(a instanceof CSSTransition) || a.playState !== 'running' || n >= MOST_RUNNING) continue;
      const target = a.effect && a.effect.target;
      // A path of child indexes reaches only what is in this tree itself.
      const frames = target && target.getRootNode() === scope ? a.effect.getKeyframes() : [];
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

  // The engine's sheets, one for each text, shared by the trees that need the same.
  const made = new Map();
  const sheetOf = (text) => {
    let sheet = made.get(text);
    if (!sheet) {
      sheet = new CSSStyleSheet();
      sheet.replaceSync(text);
      made.set(text, sheet);
    }
    return sheet;
  };
  const adopt = (scope, list) => {
    if (!list.length) return;
    scope.adoptedStyleSheets = [...scope.adoptedStyleSheets, ...list];
    for (const sheet of list) sheets.push({ scope, sheet });
  };
  // Transitions off in a document or shadow root: where its styles give them, and running ones
  // kept at their ends.
  const holdTransitions = (scope, tick) => {
    let texts;
    try {
      texts = heldTexts(scope, tick);
    } catch (e) {
      // Rules past the work allowed are not read: transitions are turned off everywhere.
      if (e !== RAN_OUT) throw e;
      texts = [EVERY + NO_TRANSITION];
    }
    const running = runningTransitions(scope);
    if (running) texts.push(running);
    adopt(scope, texts.map(sheetOf));
  };

  // The shadow trees open to the engine, with those inside them, have their transitions held
  // as the document's are. Hosts in the document come from the window's walk, which passes
  // over what has no box (where no transition starts); a shadow tree's own are looked for in it.
  const holdShadowTrees = (hosts, tick) => {
    const roots = hosts.map(shadowOf);
    const seen = new Set(roots);
    for (let i = 0; i < roots.length; i++) {
      const root = roots[i];
      holdTransitions(root, tick);
      for (const el of root.querySelectorAll('*')) {
        tick();
        const root = shadowOf(el);
        if (root && !seen.has(root)) {
          seen.add(root);
          roots.push(root);
        }
      }
    }
  };
  let window_ = null;  // the window's layout
  let spent = 0;       // the work done, and what one evaluation and the whole may do
  let stepWork = 0;
  let allWork = 0;

  // Counts a unit of work; thrown past what the evaluation or the whole may do.
  const Work = () => {
    const end = Math.min(spent + stepWork, allWork);
    return () => {
      if (++spent > end) throw RAN_OUT;
    };
  };

  const contentHeight = () => {
    const root = document.documentElement;
    const body = document.body;
    return Math.max(root ? root.scrollHeight : 0, body ? body.scrollHeight : 0);
  };

  // The content's height; a transformed box that the window's sheet holds whole is held
  // whole, as laid out.
  const heightOf = (w) => {
    let height = contentHeight();
    if (w) for (const i of w.moved) height = Math.max(height, Math.ceil(layoutBottom(w.els[i])));
    return height;
  };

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
  const hasText = (el) => {
    for (let c = el.firstChild; c; c = c.nextSibling)
      if (c.nodeType === 3 && /\S/.test(c.data)) return true;
    return false;
  };

  // An element's children as laid out: its shadow root's in place of its own, a slot's
  // assigned elements (or, with none, its own); null: its own, through its sibling links.
  // A closed shadow root the engine did not find: its host's own children stand for it.
  const laidOut = (node) => {
    const root = shadowOf(node);
    if (root) return root.firstElementChild ? Array.from(root.children) : [];
    if (node.localName === 'slot' && typeof node.assignedElements === 'function' && node.getRootNode() !== document) {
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
    const els = [], parent = [], last = [], kind = [], font = [], live = [], margin = [], hosts = [];
    const open = [], near = [], frames = [];
    const root = doc.documentElement;
    let node = root;
    while (node) {
      tick();
      const s = getComputedStyle(node);
      const d = s.display;
      const p = near.length ? near[near.length - 1] : -1;
      let i = -1;
      if (d !== 'none') {
        if (shadowOf(node)) hosts.push(node);
        else if (mayHoldClosed(node)) asking.push(node);
      }
      if (d !== 'none' && d !== 'contents') {
        i = els.length;
        els.push(node);
        parent.push(p);
        last.push(i);
        const position = s.position;
        let k = d === 'inline' ? INLINE : 0;
        if (position === 'absolute' || position === 'fixed') k |= OUT | PLACED;
        else if (position === 'sticky') k |= PLACED;
        // Inline boxes take no transform; a fixed box is placed in the view whatever its own.
        if (position !== 'fixed' && !(k & INLINE) &&
            (s.transform !== 'none' || s.translate !== 'none' || s.rotate !== 'none' || s.scale !== 'none'))
          k |= PLACED | MOVED;
        if (d.indexOf('flex') >= 0 || d.indexOf('grid') >= 0) k |= ITEMS;
        const tag = node.tagName.toUpperCase();
        if (REPLACED.has(tag)) k |= LEAF | SIZED;
        if (FRAMES.has(tag)) k |= FRAME;
        if (s.aspectRatio && s.aspectRatio !== 'auto' && !(k & INLINE)) k |= LEAF | SIZED;
        if (hasText(node)) k |= TEXT | LEAF;
        if (/^(vertical|sideways)/.test(s.writingMode)) k |= VERTICAL;
        if (/^(auto|scroll|overlay)$/.test(s.overflowY)) k |= SCROLLS;
        if (p >= 0) {
          if (kind[p] & (SCROLLS | SCROLLED)) k |= SCROLLED;
          // Inside a placed box: placed with it.
          if (kind[p] & (PLACED | INSIDE)) k |= INSIDE;
        }
        kind.push(k);
        font.push(s.fontSize);
        // The live style of text, and of a box whose size differs from its parent's: read again
        // in each view, where a new reading of each would cost more than the page's layout.
        live.push((k & TEXT) || p < 0 || s.fontSize !== font[p] ? s : null);
        // Content's margins, where they take room.
        if ((k & LEAF) && !(k & INLINE)) margin.push(px(s.marginTop), px(s.marginBottom));
        else margin.push(0, 0);
      }
      // What a replaced element holds (an SVG's shapes) is drawn as part of it.
      const list = d === 'none' || (i >= 0 && node.localName === 'svg') ? [] : laidOut(node);
      const firstChild = list ? list[0] : node.firstElementChild;
      if (firstChild) {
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
    return { els, parent: Int32Array.from(parent), last: Int32Array.from(last), kind: Uint16Array.from(kind), font, live,
             margin: Float64Array.from(margin), hosts };
  };

  // A layout's boxes, each read once when first asked for: its border box, and for a box
  // that is not inline its client and scroll heights.
  const Layout = (w) => {
    const n = w.els.length;
    const box = new Float64Array(n * 4);
    const read = new Uint8Array(n);
    const L = { box, client: new Float64Array(n), scroll: new Float64Array(n) };
    L.at = (i) => {
      if (read[i]) return box;
      read[i] = 1;
      const el = w.els[i];
      const r = el.getBoundingClientRect();
      box[i * 4] = r.top;
      box[i * 4 + 1] = r.bottom;
      box[i * 4 + 2] = r.left;
      box[i * 4 + 3] = r.right;
      return box;
    };
    return L;
  };

  // The top and bottom of an element's own lines: its first and its last line of text.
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
    const win = Layout(w);
    Object.assign(w, { first, child, ends, win, range: doc.createRange(), lines: new Map(), leaves: [], placed: [],
                       fonts: [], frames: [], moved: [], aside: new Map(), style: new Map(), width: innerWidth,
                       shrunk: null, shrunkAt: 0, view: innerHeight, inside: [], group: new Int32Array(n).fill(-1),
                       sizes: new Map() });
    for (let i = 0; i < n; i++) {
      if (w.kind[i] & PLACED) w.placed.push(i);
      if (!(w.kind[i] & INSIDE)) continue;
      // The nearest placed box it is placed with.
      const p = w.parent[i];
      w.group[i] = w.kind[p] & PLACED ? p : w.group[p];
      if (!(w.kind[i] & INLINE) || (w.kind[i] & LEAF)) w.inside.push(i);
    }
    for (let i = 0; i < n; i++) {
      tick();
      const k = w.kind[i];
      const el = w.els[i];
      if (k & LEAF) w.leaves.push(i);
      // Text keeps its size, wherever the size comes from.
      if (w.live[i]) w.fonts.push(i);
      if (!(k & INLINE)) {
        win.at(i);
        win.client[i] = el.clientHeight;
        win.scroll[i] = el.scrollHeight;
        if (k & TEXT) w.lines.set(i, linesOf(el, w.range));
      } else if (w.ends[i] || (k & (PLACED | INSIDE | SIZED)) || ((k & LEAF) && w.placed.length)) {
        win.at(i);
      }
      if (k & FRAME) w.frames.push({ i, shows: frameShows(el) });
      if ((k & MOVED) && layoutBottom(el) <= innerHeight) w.moved.push(i);
    }
    // The window's layout is gone once the view changes: what was not read here is not read.
    win.at = () => win.box;
    return w;
  };

  const empty = (b, i) => b[i * 4 + 1] - b[i * 4] <= 0.5 || b[i * 4 + 3] - b[i * 4 + 2] <= 0.5;

  // Where an element's box sits in a layout's boxes, and which of a pair is above and below.
  const BOX = 4, TOP = 0, BOTTOM = 1;
  const ABOVE = 0, BELOW = 1;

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

  // What a box's own style tells of it, the same in every view: the content edge's distance
  // from its border box, above and below, whether it scrolls, and whether it clips.
  const styleOf = (w, i) => {
    let v = w.style.get(i);
    if (v) return v;
    const s = getComputedStyle(w.els[i]);
    v = { top: px(s.borderTopWidth) + px(s.paddingTop), bottom: px(s.borderBottomWidth) + px(s.paddingBottom),
          scroll: /^(auto|scroll|overlay)$/.test(s.overflowY), clip: s.overflowX !== 'visible' || s.overflowY !== 'visible' };
    w.style.set(i, v);
    return v;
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

  // Takes the window's layout down, and holds the transitions of the shadow trees of the hosts
  // held(w) tells: true, false past the work allowed, or why the page is not measured.
  const readWindow = (doc, held) => {
    try {
      const tick = Work();
      window_ = takeWindow(doc, tick);
      holdShadowTrees(held(window_), tick);
    } catch (e) {
      window_ = null;
      if (e === UNHELD) return UNHELD_ANSWER;
      if (e !== RAN_OUT) throw e;
      return false;
    }
    return true;
  };

  window.__vtrxShortView = {
    begin() {
      const doc = document;
      spent = 0;
      stepWork = WORK_BASE + WORK_PER_ELEMENT * doc.getElementsByTagName('*').length;
      allWork = STEPS_OF_WORK * stepWork;
      try {
        holdTransitions(doc, Work());
      } catch (e) {
        if (e === UNHELD) return UNHELD_ANSWER;
        if (e === RAN_OUT) return false;
      }
      try {
        adopt(doc, [sheetOf(UNDRAWN)]);
      } catch (e) {}
      // The page's styles are brought up to date first: that is the print's work as well.
      doc.documentElement.getBoundingClientRect();
      asking = [];
      const read = readWindow(doc, (w) => w.hosts);
      // With elements that may hold a closed shadow root: how many, for the engine to ask about.
      return read === true && asking.length ? asking.length : read;
    },
    // The elements to ask about (at depth 0), or (at depth 1) their parents where one holds
    // several of them among few children: one round trip tells of all its children.
    candidates(depth) {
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
    },
    // The closed roots found for them, each read in its host's place from here on; what may
    // hold one inside them is asked about in turn: answers how many.
    takeClosed(...roots) {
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
    },
    // Once closed roots were found: the window's layout taken down again, with their trees, as
    // another step of work; their transitions are held as the document's.
    again() {
      allWork += stepWork;
      const read = readWindow(document, () => closedHosts);
      asking = [];
      return read;
    },
    check(view, heightOnly) {
      const height = heightOf(window_);
      if (!window_ || innerHeight !== view || heightOnly) return { height, view: innerHeight, holds: false, need: 0 };
      try {
        // Read also where the content does not fit: what else differs may tell of a taller view.
        const rule = holds(window_, view, Work());
        const more = rule ? rule.need : 0;
        if (height > view) {
          // Content that grew with its view since the last reading where it did not fit grows
          // on at that rate: the view meets it that much taller. The 1 px view, where every box
          // sized by the view collapses at once, tells no rate.
          const last = window_.reading;
          if (view > 1) window_.reading = { height, view };
          const rate = last && last.view !== view ? Math.max(0, (height - last.height) / (view - last.view)) : 0;
          const meets = rate < 1 ? (height - view) / (1 - rate) : window_.view - view;
          const why = FITS + ': the content is ' + height + ' px tall, ' + (height - view) + ' px past the view' +
                      (rule ? '; ' + rule.why : '');
          return { height, view: innerHeight, holds: false, need: Math.max(1, Math.round(Math.max(meets, more))), why,
                   work: spent };
        }
        // A share of the way to the window's layout is most often just short of a whole pixel.
        return { height, view: innerHeight, holds: more === 0, need: more > 0 ? Math.max(1, Math.round(more)) : more,
                 why: rule ? rule.why : '', work: spent };
      } catch (e) {
        if (e !== RAN_OUT) throw e;
        return { height, view: innerHeight, holds: false, ranOut: true, work: spent };
      }
    },
    end() {
      // The window's style, drawn again, is computed while transitions are still off, so that
      // turning them back on starts none.
      const drop = (s) => {
        try {
          s.scope.adoptedStyleSheets = s.scope.adoptedStyleSheets.filter((t) => t !== s.sheet);
        } catch (e) {}
      };
      const undrawn = made.get(UNDRAWN);
      for (const s of sheets) if (s.sheet === undrawn) drop(s);
      contentHeight();
      for (const s of sheets) if (s.sheet !== undrawn) drop(s);
      sheets = [];
      made.clear();
      window_ = null;
      closedRoots = new WeakMap();
      closedHosts = [];
      asking = [];
      return innerHeight;
    }
  };
})();
