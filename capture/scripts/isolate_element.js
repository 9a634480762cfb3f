// Isolates the first element of the selector: everything beside it and its
// ancestors is hidden, the ancestors lose their own boxes and paint, and the
// element is laid out at the top of the page, on the colour it stood on.
// Answers its size {width, height}, or null when nothing matches.
((v) => {
  const el = document.querySelector(v.selector);
  if (!el) return null;
  const imp = (n, p, val) => n.style.setProperty(p, val, 'important');
  const own = getComputedStyle(el);
  const ownDir = own.direction;
  const ownAlign = own.textAlign;
  const ownDisp = own.display;
  const alpha = (colour) => {
    const m = (colour || '').match(/rgba?\(([^)]+)\)/);
    if (!m) return 0;
    const parts = m[1].split(',');
    return parts.length === 4 ? parseFloat(parts[3]) : 1;
  };
  let backdrop = null;
  for (let n = el.parentElement; n; n = n.parentElement) {
    const bg = getComputedStyle(n).backgroundColor;
    if (alpha(bg) > 0) {
      backdrop = bg;
      break;
    }
  }
  const style = document.createElement('style');
  style.textContent = '[data-vtrx-iso]::before,[data-vtrx-iso]::after{display:none!important}';
  (document.head || document.documentElement).appendChild(style);
  const unpaint = (n) => {
    imp(n, 'background', 'none');
    imp(n, 'box-shadow', 'none');
    imp(n, 'outline', 'none');
    n.setAttribute('data-vtrx-iso', '');
  };
  let node = el;
  while (node !== document.body && node.parentElement) {
    const parent = node.parentElement;
    for (const child of Array.from(parent.children)) if (child !== node) imp(child, 'display', 'none');
    node = parent;
    if (node === document.body) break;
    imp(node, 'display', 'block');
    imp(node, 'margin', '0');
    imp(node, 'padding', '0');
    imp(node, 'border', '0');
    imp(node, 'float', 'none');
    imp(node, 'position', 'static');
    imp(node, 'transform', 'none');
    imp(node, 'width', 'auto');
    imp(node, 'min-width', '0');
    imp(node, 'max-width', 'none');
    imp(node, 'height', 'auto');
    imp(node, 'min-height', '0');
    imp(node, 'max-height', 'none');
    imp(node, 'overflow', 'visible');
    imp(node, 'direction', 'ltr');
    imp(node, 'text-align', 'left');
    unpaint(node);
  }
  for (const n of [document.body, document.documentElement]) {
    imp(n, 'margin', '0');
    imp(n, 'padding', '0');
    imp(n, 'overflow', 'visible');
    imp(n, 'height', 'auto');
    imp(n, 'min-height', '0');
    imp(n, 'direction', 'ltr');
    imp(n, 'text-align', 'left');
    unpaint(n);
  }
  const now = getComputedStyle(el);
  if (backdrop && alpha(now.backgroundColor) === 0 && now.backgroundImage === 'none') {
    imp(el, 'background-color', backdrop);
  }
  imp(el, 'float', 'none');
  imp(el, 'position', 'static');
  imp(el, 'margin', '0');
  imp(el, 'transform', 'none');
  imp(el, 'direction', ownDir);
  imp(el, 'text-align', ownAlign);
  if (ownDisp === 'inline') imp(el, 'unicode-bidi', 'isolate');
  window.scrollTo(0, 0);
  const r = el.getBoundingClientRect();
  return { width: r.width, height: r.height };
})(/*@values*/{ "selector": "#main" }/*@end*/)
