// The styles the engine puts in the page while it is measured: transitions off, and the page
// undrawn; each given back by end().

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
// What begin() answers when a transition that another view would start cannot be turned off:
// the page keeps its window's height, and starts none.
const UNHELD = 'unheld';
const UNHELD_ANSWER = 'a transition is given where no sheet of the engine can turn it off';
let sheets = [];  // the engine's own, each with the document or shadow root it was added to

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
// Whether declarations give a box a transform (also through `all`, which sets each of them).
const TRANSFORMS = ['transform', 'translate', 'rotate', 'scale'];
const transforming = (style) => TRANSFORMS.some((p) => style.getPropertyValue(p) !== '');
const TRANSFORM_ATTRIBUTES = TRANSFORMS.map((p) => '[style*="' + p + '" i]').join(',') + ',[transform]';
// Kept by the sheet itself: a style element's text is not its sheet once a script fills the
// sheet through insertRule (CSS-in-JS), so that equal texts, empty ones most of all, can hold
// different rules.
const readSheets = new WeakMap();
// Pseudo-elements that lay out content of their own, as a rule's selector names them (after
// the element it is on, or ::slotted(...) of a shadow tree), and what a rule for one must
// give to be worth reading: content, a place of its own, a size of text.
const PSEUDO = /::(before|after|marker|first-line|first-letter|placeholder|-webkit-input-placeholder|scroll-marker|scroll-button\([^)]*\)|file-selector-button)(?![\w-])/;
const PSEUDO_GIVES = ['content', 'position', 'font-size', 'transform', 'translate', 'rotate', 'scale', 'float'];
// A selector list's selectors, split at the commas outside parentheses, brackets and quotes.
const selectorList = (text) => {
  const parts = [];
  let depth = 0, quote = '', from = 0;
  for (let k = 0; k < text.length; k++) {
    const c = text[k];
    if (quote) {
      if (c === '\\') k++;
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '(' || c === '[') {
      depth++;
    } else if (c === ')' || c === ']') {
      depth--;
    } else if (c === ',' && depth === 0) {
      parts.push(text.slice(from, k));
      from = k + 1;
    }
  }
  parts.push(text.slice(from));
  return parts;
};
// The pseudo-elements a rule gives content, a place or a size to: each the selector of the
// elements it is on and its name. A selector before ::slotted(...) stands for the elements
// a shadow tree's slots show.
const SLOTTED = '::slotted';
const pseudoRules = (rule) => {
  const found = [];
  if (rule.selectorText.indexOf('::') < 0 || !PSEUDO_GIVES.some((p) => rule.style.getPropertyValue(p) !== '')) return found;
  for (const part of selectorList(rule.selectorText)) {
    const m = PSEUDO.exec(part);
    if (!m) continue;
    const at = part.indexOf('::');
    let base = part.slice(0, at).trim();
    if (part.startsWith(SLOTTED, at)) base = SLOTTED;
    else if (!base || /[>+~]$/.test(base)) base += '*';
    found.push([base, '::' + (m[1] === '-webkit-input-placeholder' ? 'placeholder' : m[1])]);
  }
  return found;
};

const sheetRules = (sheet, layer, tick) => {
  const known = readSheets.get(sheet);
  if (known !== undefined && !layer) return known;
  const found = [];
  found.transforms = false;
  found.pseudo = [];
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
        found.transforms = found.transforms || inner.transforms;
        found.pseudo.push(...inner.pseudo);
      } else if (r instanceof CSSStyleRule) {
        if (r.cssRules && r.cssRules.length) return false;
        found.transforms = found.transforms || transforming(r.style);
        found.pseudo.push(...pseudoRules(r));
        const d = r.style.getPropertyValue('transition-duration');
        if (!(d || r.style.getPropertyValue('transition')) || still(d)) continue;
        const rule = r.selectorText + NO_TRANSITION;
        if (!important(r.style) || !layer) found.push([ns, rule]);
        else if (layer === ANONYMOUS) found.push([ns, UNHELD, r.selectorText]);
        else found.push([ns, '@layer ' + layer + '.' + SUBLAYER + '{' + rule + '}']);
      } else if (typeof CSSScopeRule !== 'undefined' && r instanceof CSSScopeRule) {
        return false;
      } else if (r instanceof CSSKeyframeRule) {
        found.transforms = found.transforms || transforming(r.style);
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
  if (!layer) readSheets.set(sheet, answer);
  return answer;
};

// Whether every sheet of a document's or shadow root's own (not the engine's) can be read.
const sheetsRead = (scope) => {
  for (const sheet of [...scope.styleSheets, ...scope.adoptedStyleSheets]) {
    try {
      sheet.cssRules;
    } catch (e) {
      return false;
    }
  }
  return true;
};

// The pseudo-element rules of a document's or shadow root's own sheets (not the engine's),
// and whether every sheet could be read.
const scopePseudoRules = (scope, tick) => {
  const list = [];
  let unread = false;
  const engine = new Set(made.values());
  for (const sheet of [...scope.styleSheets, ...scope.adoptedStyleSheets]) {
    if (engine.has(sheet)) continue;
    let rules = null;
    try {
      rules = sheetRules(sheet, null, tick);
    } catch (e) {
      if (e === RAN_OUT) throw e;
    }
    if (!rules) unread = true;
    else list.push(...rules.pseudo);
  }
  return { list, unread };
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

// Whether anything of a document's or shadow root's own can give an element a transform: a
// sheet's rule or keyframe (one that cannot be read may), a style or SVG attribute, or an
// animation of a script's. Reading a box's transform costs about as much as laying it out:
// where nothing gives one, none is read.
const scopeTransforms = new Map();
const givesTransforms = (scope, tick) => {
  let gives = scopeTransforms.get(scope);
  if (gives !== undefined) return gives;
  gives = scope.querySelector(TRANSFORM_ATTRIBUTES) !== null;
  for (const sheet of [...scope.styleSheets, ...scope.adoptedStyleSheets]) {
    if (gives) break;
    let rules = null;
    try {
      rules = sheetRules(sheet, null, tick);
    } catch (e) {
      if (e === RAN_OUT) throw e;
    }
    gives = !rules || rules.transforms;
  }
  for (const a of gives ? [] : scope.getAnimations()) {
    if (a instanceof CSSTransition || a instanceof CSSAnimation || !a.effect) continue;
    gives = a.effect.getKeyframes().some((f) => TRANSFORMS.some((p) => p in f));
    if (gives) break;
  }
  scopeTransforms.set(scope, gives);
  return gives;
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
// The engine's sheets taken out of the page: the one that keeps it undrawn, and then the
// others, after which the engine has none left there.
const drop = (s) => {
  try {
    s.scope.adoptedStyleSheets = s.scope.adoptedStyleSheets.filter((t) => t !== s.sheet);
  } catch (e) {}
};
const dropUndrawn = () => {
  const undrawn = made.get(UNDRAWN);
  for (const s of sheets) if (s.sheet === undrawn) drop(s);
};
const dropHeld = () => {
  const undrawn = made.get(UNDRAWN);
  for (const s of sheets) if (s.sheet !== undrawn) drop(s);
  sheets = [];
  made.clear();
  scopeTransforms.clear();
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
    scopeTransforms.set(scope, true);
  }
  const running = runningTransitions(scope);
  if (running) texts.push(running);
  // Told before the engine's own sheets are among the scope's.
  try {
    givesTransforms(scope, tick);
  } catch (e) {
    if (e !== RAN_OUT) throw e;
    scopeTransforms.set(scope, true);
  }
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
      const inner = shadowOf(el);
      if (inner && !seen.has(inner)) {
        seen.add(inner);
        roots.push(inner);
      }
    }
  }
};
