// Content-end marker: finds the last painted box of the page's normal flow and
// places right after it a 1 px invisible link whose URL carries the space that
// still belongs to the content below that point:
//   prefix + "?trail=" + trailing space in points (two decimals).
// Lengths are CSS pixels in document coordinates unless said otherwise.
// Values: firstPageCss, the "@page :first" rule (empty for none); prefix, the
// content-end link prefix; k, points per CSS pixel at the print scale.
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

  // 1. Vertical writing has no bottom to mark.
  const vertical = (el) => !!el && /^(vertical|sideways)/.test(cs(el).writingMode || '');
  if (vertical(root) || vertical(body)) return { vertical: true, writingMode: cs(body || root).writingMode };

  // 2. The marker, its height cancelled by its negative top margin.
  const marker = document.createElement('a');
  marker.setAttribute('data-pdf-bookmark', '');
  marker.setAttribute('aria-hidden', 'true');
  marker.innerHTML = '&nbsp;';
  marker.setAttribute(
    'style',
    'display:block!important;clear:both!important;position:static!important;float:none!important;' +
      'width:1px!important;height:1px!important;margin:-1px 0 0 0!important;padding:0!important;' +
      'border:0!important;font-size:1px!important;line-height:1px!important;overflow:hidden!important;' +
      'color:transparent!important;background:transparent!important;text-decoration:none!important;' +
      'visibility:visible!important;opacity:1!important'
  );
  marker.href = v.prefix;
  const mark = (p, val) => marker.style.setProperty(p, val, 'important');

  // 3. Body flags.
  const quirks = document.compatMode === 'BackCompat';
  const quirksBody = !!body && quirks && !/flex|grid/.test(cs(body).display);
  const shortBody = !!body && body.getBoundingClientRect().height + 1 < body.scrollHeight;
  const insideBody = !!body && (quirksBody || shortBody);

  // 4. Helpers.
  const CLIP = (el) => {
    const s = cs(el);
    return (
      s.overflowY !== 'visible' ||
      s.overflowX !== 'visible' ||
      /paint|strict|content/.test(s.contain || '') ||
      (!!s.clipPath && s.clipPath !== 'none')
    );
  };
  const PX = (val) => {
    if (!val || /%$/.test(val)) return 0;
    const n = parseFloat(val);
    return isNaN(n) ? 0 : n;
  };
  const overflowsClip = (el) => CLIP(el) && el.scrollHeight > el.clientHeight + 1;
  const NO_HOST_DISPLAY = [
    'table', 'table-row', 'table-row-group', 'table-header-group', 'table-footer-group', 'table-column',
    'table-column-group', 'inline', 'contents', 'ruby', 'ruby-text'
  ];
  const NO_HOST_TAG = [
    'IMG', 'INPUT', 'TEXTAREA', 'SELECT', 'BUTTON', 'IFRAME', 'CANVAS', 'VIDEO', 'AUDIO', 'OBJECT', 'EMBED', 'BR',
    'HR', 'WBR', 'SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT', 'UL', 'OL', 'MENU', 'DL'
  ];
  const canHost = (el) => {
    if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml' || el.shadowRoot) return false;
    const s = cs(el);
    if (s.visibility === 'hidden') return false;
    if (s.display.indexOf('inline-') === 0 || NO_HOST_DISPLAY.indexOf(s.display) >= 0) return false;
    if (NO_HOST_TAG.indexOf(el.tagName.toUpperCase()) >= 0) return false;
    if (el.closest('a')) return false;
    return !(/flex/.test(s.display) && /row/.test(s.flexDirection));
  };
  const blank = (n) => !/\S/.test(n.nodeValue || '');
  const lastVisibleNode = (el) => {
    for (let n = el.lastChild; n; n = n.previousSibling) {
      if (n.nodeType === Node.TEXT_NODE) {
        if (!blank(n)) return n;
        continue;
      }
      if (n.nodeType !== Node.ELEMENT_NODE) continue;
      const s = cs(n);
      if (s.display === 'none' || s.position === 'fixed' || s.position === 'absolute') continue;
      if (n.getBoundingClientRect().height <= 0 && !CLIP(n)) continue;
      return n;
    }
    return null;
  };
  // rgb() counts as opaque, rgba() by its alpha, any other form as transparent.
  const alpha = (colour) => {
    const m = /rgba?\(([^)]*)\)/.exec(colour || '');
    if (!m) return 0;
    const parts = m[1].split(/[\s,/]+/).filter((p) => p);
    return parts.length >= 4 ? parseFloat(parts[3]) : 1;
  };
  const paints = (el) => {
    const s = cs(el);
    return alpha(s.backgroundColor) > 0 || (!!s.backgroundImage && s.backgroundImage !== 'none') ||
      PX(s.borderBottomWidth) > 0;
  };
  const spacingBelow = (parent, child) =>
    PX(cs(parent).paddingBottom) + PX(cs(parent).borderBottomWidth) + PX(cs(child).marginBottom);
  const rangeBottom = (node, fallback) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return range.getClientRects().length ? range.getBoundingClientRect().bottom + sy : fallback;
  };

  // 5. The anchor: the lowest box of the flow; the deeper box wins a tie.
  let anchor = null;
  let anchorBottom = -1;
  let anchorClips = false;
  if (body) {
    for (const el of body.querySelectorAll('*')) {
      const s = cs(el);
      if (s.display === 'none' || s.position === 'fixed') continue;
      const r = el.getBoundingClientRect();
      const clipsSelf = CLIP(el);
      if (r.height <= 0 && !clipsSelf) continue;
      let cand = el;
      let b = r.bottom + sy;
      let clips = clipsSelf && el.scrollHeight > el.clientHeight + 1;
      if (!clipsSelf && el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1) {
        b = Math.max(b, r.top + sy + el.clientTop + el.scrollHeight);
      }
      for (let p = el.parentElement; p && p !== body; p = p.parentElement) {
        const ps = cs(p);
        if (ps.position === 'fixed' || ps.display === 'none') {
          b = -1;
          break;
        }
        if (CLIP(p)) {
          const pb = bottom(p);
          if (pb < b) {
            b = pb;
            cand = p;
            clips = true;
          }
        }
      }
      if (b < 0) continue;
      const deeper = Math.abs(b - anchorBottom) <= 0.01 && !!anchor && anchor !== cand && anchor.contains(cand);
      if (b > anchorBottom + 0.01 || deeper) {
        anchorBottom = b;
        anchor = cand;
        anchorClips = clips;
      }
    }

    // 6. Text at the end of body.
    const last = lastVisibleNode(body);
    if (last && last.nodeType === Node.TEXT_NODE) {
      const tb = rangeBottom(last, -1);
      if (tb > anchorBottom + 0.01) {
        anchorBottom = tb;
        anchor = body;
        anchorClips = false;
      }
    }
  }

  // 7. Descend to the innermost box that ends where the anchor ends.
  for (let i = 0; i < 64 && anchor && !anchorClips; i++) {
    if (paints(anchor)) break;
    const last = lastVisibleNode(anchor);
    if (!last || last.nodeType !== Node.ELEMENT_NODE) break;
    if (bottom(anchor) - bottom(last) > spacingBelow(anchor, last) + 1) break;
    anchor = last;
    if (overflowsClip(last)) {
      anchorClips = true;
      break;
    }
  }

  // 8. Painted space below the content: the marker goes after the painted box.
  let afterBox = null;
  if (anchor && !anchorClips) {
    const ab = anchor.getBoundingClientRect().bottom + sy;
    if (ab - rangeBottom(anchor, top(anchor)) > 1) {
      for (let n = anchor; n && n !== body && n !== root; n = n.parentElement) {
        if (Math.abs(bottom(n) - ab) > 1) break;
        if (paints(n)) afterBox = n;
      }
      if (afterBox) {
        anchor = afterBox;
        anchorClips = true;
      }
    }
  }

  // 9. Links and inline boxes cannot hold the marker.
  if (anchor) {
    for (let n = anchor; n; n = n.parentElement) if (n.tagName && n.tagName.toUpperCase() === 'A') anchor = n;
    const INLINE = ['inline', 'inline-block', 'inline-flex', 'inline-grid', 'inline-table', 'contents', 'ruby',
      'ruby-text'];
    while (anchor && anchor !== body && anchor !== root && INLINE.indexOf(cs(anchor).display) >= 0) {
      anchor = anchor.parentElement;
    }
    if (anchor === body || anchor === root) {
      anchor = null;
      anchorClips = false;
    }
  }

  // 10. The host that receives the marker, and the branch of it that the marker follows.
  let host = anchor;
  let branch = null;
  if (anchor) {
    if (anchorClips || !canHost(anchor)) {
      branch = anchor;
      host = anchor.parentElement;
    }
    while (host && host !== root && !canHost(host)) {
      branch = host;
      host = host.parentElement;
    }
    if (host === root) host = null;
  }
  const hostEl = host || (insideBody ? body : root);
  if (hostEl !== root && /flex|grid/.test(cs(hostEl).display)) {
    mark('flex-basis', '100%');
    mark('grid-column', '1 / -1');
  }
  mark('flex-shrink', '0');
  mark('min-height', '1px');

  // 11. A body that scrolls its own overflow.
  const rs = cs(root);
  const rootPropagatesBody = rs.overflowX === 'visible' && rs.overflowY === 'visible';
  const bodyClips = !!body && !rootPropagatesBody && cs(body).overflowY !== 'visible' &&
    body.scrollHeight > body.clientHeight + 1;

  // 12. How far body's own box reaches below its content, margins collapsed.
  let bodyOuter = anchorBottom;
  let bodyTall = false;
  let bodyTail = false;
  if (body && !bodyClips) {
    const bs = cs(body);
    const bodyTop = top(body);
    const bodyBottom = bottom(body);
    const contentEnd = rangeBottom(body, bodyTop);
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
    bodyTall = bodyTop + boxH - contentEnd > 1;
    bodyTail = bodyTall && paints(body);
    const autoH = stretched || Math.abs(bodyBottom - (chainEnd + bodyPad + (noCollapse ? inner : 0))) <= 1;
    const mhBinds = minH > natural + 1;
    bodyOuter = Math.max(bodyTop + boxH + (autoH && !mhBinds ? coll : mb), anchorBottom);
    if (bodyTail && quirks) {
      body.style.setProperty('box-sizing', 'border-box', 'important');
      body.style.setProperty('height', boxH + 'px', 'important');
    }
  }

  // 13. A branch with content after it is not followed.
  if (branch && host && branch.parentElement === host && lastVisibleNode(host) !== branch) branch = null;
  const afterBranch = !!host && !!branch && branch.parentElement === host;

  // 14. Insert the marker.
  if (bodyClips) {
    mark('position', 'sticky');
    mark('bottom', '0');
    body.appendChild(marker);
  } else if (bodyTail) {
    mark('margin-top', -(PX(cs(body).marginBottom) + 1) + 'px');
    root.appendChild(marker);
  } else if (afterBranch) {
    mark('margin-top', -(PX(cs(branch).marginBottom) + 1) + 'px');
    host.insertBefore(marker, branch.nextSibling);
  } else {
    hostEl.appendChild(marker);
  }
  if (!anchor && !bodyClips && !bodyTail) mark('margin-top', '0');

  // 15. The trail: the space below the marker that still belongs to the content.
  const shadowBelow = (el) => {
    const s = cs(el);
    let below = 0;
    const shadows = s.boxShadow && s.boxShadow !== 'none' ? s.boxShadow.split(/,(?![^(]*\))/) : [];
    for (const shadow of shadows) {
      const nums = shadow.replace(/[a-z]+\([^)]*\)/gi, ' ').match(/-?[\d.]+px/g) || [];
      if (nums.length < 2) continue;
      const n = nums.map(parseFloat);
      below = Math.max(below, n[1] + (n[2] || 0) + (n[3] || 0));
    }
    if (s.outlineStyle && s.outlineStyle !== 'none') {
      below = Math.max(below, PX(s.outlineWidth) + PX(s.outlineOffset));
    }
    return below;
  };
  const mbBelow = (el) => {
    const p = el.parentElement;
    if (p && p !== body && p !== root) {
      if (bottom(p) < bottom(el) - 0.5) return 0;
      const ps = cs(p);
      if (ps.columnCount !== 'auto' || ps.columnWidth !== 'auto') return 0;
    }
    return PX(cs(el).marginBottom);
  };
  const rootPad = PX(rs.paddingBottom) + PX(rs.borderBottomWidth);
  let ref = null;
  if (bodyTail) ref = body;
  else if (afterBranch) ref = branch;
  else if (host && host !== root) ref = host;
  const markerBottom = bottom(marker);
  let trailPx = 0;
  if (ref && !bodyClips) {
    let end = ref === body ? bodyOuter + rootPad : bottom(ref) + mbBelow(ref) + shadowBelow(ref);
    for (let p = ref === body ? null : ref.parentElement; p && p !== root; p = p.parentElement) {
      if (p === body) {
        end = Math.max(end, bodyOuter + rootPad);
        break;
      }
      if (CLIP(p)) {
        end = Math.min(end, bottom(p));
        break;
      }
      end = Math.max(end, bottom(p) + mbBelow(p) + shadowBelow(p));
    }
    trailPx = Math.max(0, end - markerBottom);
  }
  if (bodyTall && !bodyTail && !bodyClips) trailPx = Math.max(trailPx, bodyOuter - markerBottom);

  // 16. The link carries the trail in points.
  marker.href = v.prefix + '?trail=' + (trailPx * v.k).toFixed(2);

  // 17. What was found, for the log and the content height.
  return {
    flowEnd: top(marker) + 1,
    anchorBottom: anchorBottom,
    quirksBody: quirksBody,
    bodyClips: bodyClips,
    shortBody: shortBody,
    insideBody: insideBody,
    paintedTail: !!afterBox,
    trailPx: trailPx,
    bodyTail: bodyTail,
    anchor: anchor ? anchor.tagName + (anchor.id ? '#' + anchor.id : '') + (anchorClips ? '(clips)' : '') : null,
    markerBottom: markerBottom
  };
})(/*@values*/{ "firstPageCss": "", "prefix": "https://vtrx-content-end.invalid/", "k": 0.775104 }/*@end*/)
