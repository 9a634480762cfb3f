// Ink probe: what the ink measurement of the printed PDF needs from the live
// page: the canvas colour, the rectangles of fixed-position paint (repeated on
// every printed page), and the trailing space below the last paint of the flow.
// Lengths are CSS pixels in document coordinates unless said otherwise.
// Values: firstPageCss, the "@page :first" rule (empty for none).
((v) => {
  if (v.firstPageCss) {
    const first = document.createElement('style');
    first.textContent = v.firstPageCss;
    (document.head || document.documentElement).appendChild(first);
  }
  const root = document.documentElement;
  const body = document.body;
  const sy = window.scrollY;
  const cs = (el) => getComputedStyle(el);
  const top = (el) => el.getBoundingClientRect().top + sy;
  const bottom = (el) => el.getBoundingClientRect().bottom + sy;
  const PX = (val) => {
    if (!val || /%$/.test(val)) return 0;
    const n = parseFloat(val);
    return isNaN(n) ? 0 : n;
  };
  const CLIP = (el) => {
    const s = cs(el);
    return (
      s.overflowY !== 'visible' ||
      s.overflowX !== 'visible' ||
      /paint|strict|content/.test(s.contain || '') ||
      (!!s.clipPath && s.clipPath !== 'none')
    );
  };
  const blank = (n) => !/\S/.test(n.nodeValue || '');
  const none = (val) => !val || val === 'none';

  // 1. The canvas colour: the root's background, else body's.
  const bgOf = (s) => {
    const m = /rgba?\(([^)]*)\)/.exec(s.backgroundColor || '');
    let alpha = 0;
    let rgb = [1, 1, 1];
    if (m) {
      const parts = m[1].split(',').map((p) => parseFloat(p));
      alpha = parts.length === 4 ? parts[3] : 1;
      if (parts.length >= 3) rgb = parts.slice(0, 3).map((c) => c / 255);
    }
    return { alpha: alpha, rgb: rgb, image: !none(s.backgroundImage) };
  };
  let canvas = bgOf(cs(root));
  if (canvas.alpha === 0 && !canvas.image && body) canvas = bgOf(cs(body));
  const canvasPainted = canvas.alpha > 0 || canvas.image;
  // What the printed canvas looks like: its colour over white (white when unpainted or transparent).
  const canvasRgb = !canvasPainted
    ? [1, 1, 1]
    : canvas.alpha < 1
      ? canvas.rgb.map((c) => canvas.alpha * c + (1 - canvas.alpha))
      : canvas.rgb;

  // 2. Helpers.
  const paintsBottom = (s) => {
    if (PX(s.borderBottomWidth) > 0 && s.borderBottomStyle !== 'none' && s.borderBottomStyle !== 'hidden') return true;
    if (!none(s.backgroundImage) || !none(s.boxShadow)) return true;
    if (!none(s.outlineStyle) && PX(s.outlineWidth) > 0) return true;
    const bg = bgOf(s);
    return bg.alpha > 0 && bg.rgb.some((c, i) => Math.abs(c * 255 - canvasRgb[i] * 255) > 2);
  };
  const REPLACED = ['IMG', 'SVG', 'CANVAS', 'VIDEO', 'IFRAME', 'INPUT', 'TEXTAREA', 'SELECT', 'BUTTON', 'OBJECT',
    'EMBED', 'HR', 'PROGRESS', 'METER'];
  const replaced = (el) => REPLACED.indexOf(el.tagName.toUpperCase()) >= 0;
  const textChildren = (el) =>
    Array.prototype.filter.call(el.childNodes, (n) => n.nodeType === Node.TEXT_NODE && !blank(n));
  const hasText = (el) => textChildren(el).length > 0;
  const textBottom = (el) => {
    let lowest = -1;
    for (const n of textChildren(el)) {
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) if (r.width > 0 || r.height > 0) lowest = Math.max(lowest, r.bottom + sy);
    }
    return lowest;
  };
  // Shadow lengths: x and y offsets, then optional blur and spread.
  const shadows = (s) =>
    none(s.boxShadow)
      ? []
      : s.boxShadow
        .split(/,(?![^(]*\))/)
        .map((sh) => (sh.replace(/[a-z]+\([^)]*\)/gi, ' ').match(/-?[\d.]+px/g) || []).map(parseFloat))
        .filter((n) => n.length >= 2);
  const paintAround = (s) => {
    let around = 0;
    for (const n of shadows(s)) {
      around = Math.max(around, Math.max(Math.abs(n[0]), Math.abs(n[1])) + 1.5 * (n[2] || 0) + (n[3] || 0));
    }
    if (!none(s.outlineStyle)) around = Math.max(around, PX(s.outlineWidth) + PX(s.outlineOffset));
    return around;
  };
  const alphaOf = (colour) => {
    const m = /rgba?\(([^)]*)\)/.exec(colour || '');
    if (!m) return colour && colour !== 'transparent' && colour !== 'none' ? 1 : 0;
    const parts = m[1].split(/[\s,/]+/).filter((p) => p);
    if (parts.length < 4) return 1;
    return /%$/.test(parts[3]) ? parseFloat(parts[3]) / 100 : parseFloat(parts[3]);
  };
  const OPAQUE = 0.9;
  const paintsSelf = (s) => {
    if (alphaOf(s.backgroundColor) >= OPAQUE || !none(s.backgroundImage) || !none(s.boxShadow)) return true;
    if (!none(s.outlineStyle) && PX(s.outlineWidth) > 0) return true;
    for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
      const style = s['border' + side + 'Style'];
      if (PX(s['border' + side + 'Width']) > 0 && style !== 'none' && style !== 'hidden' &&
        alphaOf(s['border' + side + 'Color']) >= OPAQUE) return true;
    }
    return false;
  };
  const shown = (s) => s.display !== 'none' && s.visibility !== 'hidden' && parseFloat(s.opacity) !== 0;

  // 3. Fixed rectangles, in view coordinates.
  const MAX_PART = 0.25 * window.innerWidth * window.innerHeight;
  const XS = root.clientWidth > 0 ? window.innerWidth / root.clientWidth : 1;
  const LIMIT = 500;
  const fixedRects = [];
  const pinnedToWindow = (el) => {
    for (let p = el.parentElement; p && p !== root; p = p.parentElement) {
      const ps = cs(p);
      if (ps.display === 'none' || !none(ps.transform) || !none(ps.filter) || !none(ps.perspective) ||
        !none(ps.backdropFilter) || /transform|perspective|filter/.test(ps.willChange || '')) return false;
    }
    return true;
  };
  for (const el of body ? body.querySelectorAll('*') : []) {
    if (fixedRects.length >= LIMIT) break;
    const s = cs(el);
    if (s.position !== 'fixed' || !shown(s) || !pinnedToWindow(el)) continue;
    const box = el.getBoundingClientRect();
    const clipsBox = CLIP(el);
    const opaque = new Map();
    for (const n of [el].concat(Array.from(el.querySelectorAll('*')))) {
      if (fixedRects.length >= LIMIT) break;
      if (n !== el && n.parentElement && n.parentElement.closest('svg')) continue;
      const ns = cs(n);
      if (!shown(ns)) continue;
      const self = paintsSelf(ns);
      const onOpaque = self || (n !== el && opaque.get(n.parentElement) === true);
      opaque.set(n, onOpaque);
      if (!(self || replaced(n) || (hasText(n) && onOpaque))) continue;
      const r = n.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) continue;
      let x0 = r.left, y0 = r.top, x1 = r.right, y1 = r.bottom;
      if (clipsBox && n !== el) {
        x0 = Math.max(x0, box.left);
        y0 = Math.max(y0, box.top);
        x1 = Math.min(x1, box.right);
        y1 = Math.min(y1, box.bottom);
      }
      if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) > MAX_PART) continue;
      const grow = paintAround(ns) + 2;
      fixedRects.push([x0 * XS - grow, y0 - grow, x1 * XS + grow, y1 + grow]);
    }
  }

  // 4. The flow: where its boxes end and where its last paint ends.
  let anchorBottom = -1;
  let paintEnd = -1;
  let flowCand = -1;
  const FLOW_DISPLAY = ['block', 'list-item', 'flow-root', 'table', 'flex', 'grid'];
  for (const el of body ? body.querySelectorAll('*') : []) {
    const s = cs(el);
    if (s.display === 'none' || s.position === 'fixed') continue;
    const r = el.getBoundingClientRect();
    const clipsSelf = CLIP(el);
    if (r.height <= 0 && !clipsSelf) continue;
    const own = r.bottom + sy;
    let b = own;
    if (!clipsSelf && el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1) {
      b = Math.max(b, r.top + sy + el.clientTop + el.scrollHeight);
    }
    const hidden = s.visibility === 'hidden' || parseFloat(s.opacity) === 0;
    let discarded = false;
    for (let p = el.parentElement; p && p !== body; p = p.parentElement) {
      const ps = cs(p);
      if (ps.position === 'fixed' || ps.display === 'none') {
        discarded = true;
        break;
      }
      if (CLIP(p)) b = Math.min(b, bottom(p));
    }
    if (discarded) continue;
    anchorBottom = Math.max(anchorBottom, b);
    if (!hidden && (paintsBottom(s) || replaced(el) || el.shadowRoot || el.namespaceURI === 'http://www.w3.org/2000/svg')) {
      paintEnd = Math.max(paintEnd, Math.min(b, own));
    }
    if (el.parentElement === body && s.position !== 'absolute' && s.cssFloat === 'none' &&
      FLOW_DISPLAY.indexOf(s.display) >= 0) {
      flowCand = Math.max(flowCand, own + (r.height > 0 ? PX(s.marginBottom) : 0));
    }
    if (!hidden && hasText(el)) {
      const tb = textBottom(el);
      if (tb > 0) paintEnd = Math.max(paintEnd, Math.min(b, tb));
    }
    if (!hidden && b > own + 1) paintEnd = Math.max(paintEnd, b);
  }

  // 5. Text at the end of body.
  if (body) {
    for (let n = body.lastChild; n; n = n.previousSibling) {
      if (n.nodeType === Node.TEXT_NODE) {
        if (blank(n)) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        if (range.getClientRects().length) anchorBottom = Math.max(anchorBottom, range.getBoundingClientRect().bottom + sy);
        paintEnd = Math.max(paintEnd, textBottom(body));
        break;
      }
      if (n.nodeType !== Node.ELEMENT_NODE || n.tagName.toUpperCase() === 'BR') continue;
      const s = cs(n);
      if (s.display === 'none' || s.position === 'fixed' || s.position === 'absolute') continue;
      break;
    }
  }

  // 6. A body that scrolls its own overflow.
  const rs = cs(root);
  const rootPropagatesBody = rs.overflowX === 'visible' && rs.overflowY === 'visible';
  const bodyClips = !!body && !rootPropagatesBody && cs(body).overflowY !== 'visible' &&
    body.scrollHeight > body.clientHeight + 1;

  // 7. How far body's own box reaches below its content, margins collapsed.
  const quirks = document.compatMode === 'BackCompat';
  let bodyOuter = anchorBottom;
  if (body && !bodyClips) {
    const bs = cs(body);
    const bodyTop = top(body);
    const bodyBottom = bottom(body);
    const range = document.createRange();
    range.selectNodeContents(body);
    const contentEnd = range.getClientRects().length ? range.getBoundingClientRect().bottom + sy : bodyTop;
    const mb = PX(bs.marginBottom);
    const bodyPad = PX(bs.paddingBottom) + PX(bs.borderBottomWidth);
    let level = body;
    let inner = 0;
    for (let depth = 0; depth < 32; depth++) {
      if (level !== body) {
        const ls = cs(level);
        if (PX(ls.paddingBottom) > 0 || PX(ls.borderBottomWidth) > 0 || ls.overflowX !== 'visible' ||
          ls.overflowY !== 'visible' || ls.display !== 'block') break;
      }
      let child = null;
      for (let n = level.lastChild; n; n = n.previousSibling) {
        if (n.nodeType === Node.TEXT_NODE) {
          if (blank(n)) continue;
          break;
        }
        if (n.nodeType !== Node.ELEMENT_NODE) continue;
        const s = cs(n);
        if (s.display === 'none' || s.position === 'absolute' || s.position === 'fixed' || s.cssFloat !== 'none') {
          continue;
        }
        child = n;
        break;
      }
      if (!child) break;
      const cs2 = cs(child);
      if (['block', 'list-item', 'flow-root', 'table'].indexOf(cs2.display) < 0) break;
      inner = Math.max(inner, PX(cs2.marginBottom));
      level = child;
    }
    const chainEnd = level === body ? contentEnd : bottom(level);
    const noCollapse = bodyPad > 0;
    const coll = noCollapse ? mb : Math.max(mb, inner);
    const stretched = quirks && Math.abs(window.innerHeight - bodyBottom - coll) <= 1;
    const natural = chainEnd - bodyTop + (noCollapse ? inner : 0) + bodyPad;
    const minH = PX(bs.minHeight);
    const boxH = stretched ? Math.max(natural, minH) : body.getBoundingClientRect().height;
    const autoH = stretched || Math.abs(bodyBottom - (chainEnd + bodyPad + (noCollapse ? inner : 0))) <= 1;
    const mhBinds = minH > natural + 1;
    bodyOuter = Math.max(bodyTop + boxH + (autoH && !mhBinds ? coll : mb), anchorBottom);
    if (PX(bs.borderBottomWidth) > 0) paintEnd = Math.max(paintEnd, bodyTop + boxH);
    if (level !== body) {
      const lr = level.getBoundingClientRect();
      bodyOuter = Math.max(bodyOuter, lr.bottom + sy + (lr.height > 0 ? PX(cs(level).marginBottom) : 0));
    }
    bodyOuter = Math.max(bodyOuter, flowCand);
  }

  // 8, 9. The end of the flow and the space below its last paint.
  const flowEnd = bodyClips ? bottom(body) : bodyOuter + PX(rs.paddingBottom) + PX(rs.borderBottomWidth);
  if (paintEnd < 0) paintEnd = flowEnd;
  const tailPx = Math.max(0, flowEnd - paintEnd);

  return {
    tailPx: tailPx,
    flowEnd: flowEnd,
    paintEnd: paintEnd,
    anchorBottom: anchorBottom,
    bodyClips: bodyClips,
    canvasPainted: canvasPainted,
    canvasImage: canvas.image,
    canvasR: canvasRgb[0],
    canvasG: canvasRgb[1],
    canvasB: canvasRgb[2],
    fixedRects: fixedRects,
    quirks: quirks
  };
})(/*@values*/{ "firstPageCss": "" }/*@end*/)
