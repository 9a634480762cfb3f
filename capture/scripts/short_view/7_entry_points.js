// The measurement's entry points, in the engine's own world:
//   begin()      in the window: transitions off, the page's nodes that this world reaches
//                counted, with its frames' documents and whether a sheet could not be read;
//                where neither asks for Chromium's layout tree, the window's layout taken
//                down as read() does;
//   count()      the same count again, once closed shadow trees are handed in;
//   takeClosed(work, ...nodes), pseudos(work, ...pseudos), frames(work, json, ...owners)
//                what Chromium's layout tree told, handed in: a node of each closed shadow
//                tree the world is to read, the pseudo-elements it lays out where a sheet
//                could not be read, and frames' documents;
//   read(withTree, standing)
//                the window's layout taken down with all that: whether it was (or why not),
//                whether a shadow tree's sheet turned out unreadable, whether the hosts whose
//                closed trees stand in their boxes (told by their places) stood there, and
//                the entries whose boxes every view asks DevTools for;
//   readPlaced(counted, work, json)
//                the same, where Chromium counted as many nodes as begin() reached and the
//                layout tree is read only for a sheet's sake: the pseudo-elements it told,
//                by their elements' places (json), whether those were the script's too
//                (placed); null where the tree was to be read for more;
//   pseudoObjects(list)
//                those entries' pseudo-elements, for DevTools to tell their boxes;
//   supply(view, work, json)
//                what DevTools told for a view (0: the window): boxes and frames' documents;
//   check(view)  in a view that tall: the content's height, whether that view lays the page
//                out as the window does, and if not how much taller it must be at least
//                (-1: only the text's sizes differ) and why; if so, a shorter view it tells
//                does not, when it tells one (below), and why; with heightOnly, the height alone,
//                unless the page's flow shrank with the view and it has placed boxes: then the
//                verdict as well, which may tell that a view as tall as the content is still too
//                short (a box placed against the view covers it there); with verdictOnly,
//                whether it holds and why not, how much taller untold. Where a rule needed a
//                box no one told yet, it answers what it needs (wants) and is asked again once
//                that is supplied;
//   draw()       in the view a PNG is taken in: the page drawn, transitions still off;
//   end()        in the window again: transitions back, with nothing left to run; answers
//                the view's height.

let window_ = null;  // the window's layout
let begun = null;    // what begin() surveyed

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

// How fast the page's flow grows from this view to the window's, in px per px of view: 0
// where it does not, and a view as tall as its content most often lays the page out as the
// window does. A root as tall as the view (no DOCTYPE, or a height or least height of the
// view's) tells nothing of its content.
const flowGrowth = (w, view) => {
  const root = document.documentElement;
  const win = bottomOf(w.win.box, 0) - topOf(w.win.box, 0);
  if (!root || document.compatMode !== 'CSS1Compat' || win >= w.view - SLACK || w.view <= view) return 0;
  const grown = win - root.getBoundingClientRect().height;
  return grown > SLACK ? grown / (w.view - view) : 0;
};

// How much taller a view must be to meet content of this height that does not fit in it:
// content that grew with its view since the last reading where it did not fit grows on at
// that rate, and this reading is kept for the next. The 1 px view, where every box sized by
// the view collapses at once, is kept for none: there the flow may grow as it does to the
// window (flow).
const meets = (w, height, view, flow) => {
  const last = w.reading;
  if (view > 1) w.reading = { height, view };
  const rate = last && last.view !== view ? Math.max(0, (height - last.height) / (view - last.view)) : flow || 0;
  return rate < 1 ? (height - view) / (1 - rate) : w.view - view;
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

// The window's layout as taken down (read: true, false past the work allowed, or why the
// page is not measured), with whether a shadow tree's sheet turned out unreadable where the
// layout tree was not read, whether the hosts it told of stood where told, and the entries
// whose boxes every view asks DevTools for.
const taken = (done, known, withTree) => {
  const stood = standing === null || standing.told;
  standing = null;
  const placed = placedPseudos === null || placedPseudos.told;
  placedPseudos = null;
  return { read: done, tree: done === true && !withTree && unreadSheets && !known, stand: stood, placed,
           asked: done === true && window_ ? window_.asked : [] };
};

// What a check needed that no one told yet, as the engine asks it: the window's boxes, the
// view's, and whether the view's layout tree is wanted.
const needed = () => {
  const need = { window: [...wanted.window], view: [...wanted.view], tree: wanted.tree };
  wanted = null;
  return need;
};

// The nodes this world reaches and the frames' documents among them, how many frames lay out
// a box, and whether a sheet's rules could not be read: Chromium's layout tree is read for
// those.
const survey = () => {
  const reached = reachedNodes();
  return { nodes: reached.nodes, documents: reached.documents, frames: reached.frames, unread: unreadSheets };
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
    unreadSheets = !sheetsRead(doc);
    // The window's layout is taken down at once where nothing is to be read of Chromium's
    // layout tree first, as on most pages; Chromium's count may still tell otherwise.
    const seen = survey();
    begun = seen;
    if (seen.unread || seen.frames > 0) return seen;
    return Object.assign(seen, taken(readWindow(doc, (w) => w.hosts), false, false));
  },
  count() {
    return survey();
  },
  takeClosed(work, ...nodes) {
    return spend(work) ? takeClosedRoots(nodes) : -1;
  },
  pseudos(work, ...found) {
    if (!spend(work)) return -1;
    handedPseudos.push(...found.filter((p) => p instanceof CSSPseudoElement));
    return found.length;
  },
  frames(work, json, ...owners) {
    if (!spend(work)) return -1;
    const docs = JSON.parse(json);
    docs.forEach((d, k) => handedFrames.push({ owner: owners[k], id: d.id, objects: d.objects }));
    return docs.length;
  },
  // The window's layout taken down, with every shadow tree this world reaches (the closed
  // ones handed in too) holding its transitions as the document does, and what the layout
  // tree told: true, false past the work allowed, or why the page is not measured; and
  // whether a shadow tree's sheet could not be read where the layout tree was not.
  // standingJson: the hosts whose closed trees stand in their boxes, each [its place among
  // the elements read, its name], and how many are read; null for none.
  read(withTree, standingJson) {
    const known = unreadSheets;
    standing = standingJson ? JSON.parse(standingJson) : null;
    return taken(readWindow(document, (w) => w.hosts), known, withTree);
  },
  readPlaced(counted, work, json) {
    if (!begun || begun.nodes !== counted || !begun.unread || begun.frames > 0) return null;
    if (!spend(work)) return { read: false };
    placedPseudos = JSON.parse(json);
    return this.read(true, null);
  },
  pseudoObjects(list) {
    return pseudoObjects(window_, list);
  },
  supply(view, work, json) {
    const given = JSON.parse(json);
    supply(view, given.boxes, given.frames);
    return spend(work);
  },
  check(view, heightOnly, verdictOnly) {
    const height = heightOf(window_);
    // Without placed boxes, the rules seldom tell more there than the content's view would:
    // a whole reading of a large page would cost more than the view it may spare.
    const flow = window_ && view === 1 && window_.placed.length ? flowGrowth(window_, view) : 0;
    if (!window_ || innerHeight !== view || (heightOnly && !flow))
      return { height, view: innerHeight, holds: false, need: 0 };
    if (verdictOnly && height > view)
      return { height, view: innerHeight, holds: false, need: LEAST_STEP, why: FITS + ': the content is ' + height +
               ' px tall, ' + (height - view) + ' px past the view', work: spent };
    wanted = null;
    try {
      // Read also where the content does not fit: what else differs may tell of a taller view.
      const now = Layout(window_);
      const rule = holds(window_, now, view, Work(), verdictOnly);
      // What a rule needed and no one told yet reads as nothing: a box placed with another
      // that covers nothing, text of no size. The view is read again once it is told, where
      // that could change its verdict or what it tells of a taller one: where the view
      // would hold, or text or a frame's document was wanted. A box wanted that would cover
      // something in a view that breaks a rule anyway could only tell of a taller one.
      if (wanted && ((!rule && height <= view) || wanted.tree || wanted.text))
        return { height, view: innerHeight, wants: needed(), work: spent };
      wanted = null;
      const more = rule ? rule.need : 0;
      if (height > view) {
        const why = FITS + ': the content is ' + height + ' px tall, ' + (height - view) + ' px past the view' +
                    (rule ? '; ' + rule.why : '');
        // The flow's growth to the window guesses far past the content's view where a least
        // height of the view's stretches it there: it is taken only where another rule already
        // puts the least view past the content's.
        const rate = view + more > height ? flow : 0;
        const need = Math.max(LEAST_STEP, Math.round(Math.max(meets(window_, height, view, rate), more)));
        return { height, view: innerHeight, holds: false, need, why, work: spent };
      }
      // A share of the way to the window's layout is most often just short of a whole pixel.
      const answer = { height, view: innerHeight, holds: more === 0,
                       need: more > 0 ? Math.max(LEAST_STEP, Math.round(more)) : more, why: rule ? rule.why : '',
                       work: spent };
      const below = rule || verdictOnly ? null : coversBelow(window_, now, view);
      if (wanted) return { height, view: innerHeight, wants: needed(), work: spent };
      if (below) Object.assign(answer, { below: below.view, belowWhy: below.why });
      return answer;
    } catch (e) {
      if (e !== RAN_OUT) throw e;
      wanted = null;
      return { height, view: innerHeight, holds: false, ranOut: true, work: spent };
    }
  },
  // In the view a PNG is taken in: the page drawn again, its transitions still off; answers
  // the view's height.
  draw() {
    dropUndrawn();
    document.documentElement.getBoundingClientRect();
    return innerHeight;
  },
  end() {
    // The window's style, drawn again, is computed while transitions are still off, so that
    // turning them back on starts none.
    dropUndrawn();
    contentHeight();
    dropHeld();
    forgetClosedRoots();
    forgetUnseen();
    window_ = null;
    begun = null;
    return innerHeight;
  }
};
