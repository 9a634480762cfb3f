// The height of a page no taller than its window, read in that window without
// changing it: where its content ends, not where the window does. A box whose
// bottom reaches the window's is taken as stretched to it (height: 100%, 100vh,
// a flex column) and counts with its content only; any other box counts whole.
// Content that overflows its box counts too, unless the box clips it. Answers
// CSS pixels from the document's top; 0 when the page has more nodes than are
// worth reading this way.
(() => {
  const LIMIT = 50000;
  const scrollY = window.scrollY;
  const windowBottom = scrollY + window.innerHeight;
  const root = document.documentElement;
  const range = document.createRange();
  let end = 0;
  let seen = 0;
  const stack = root ? [root] : [];
  while (stack.length) {
    if (++seen > LIMIT) return 0;
    const node = stack.pop();
    if (node.nodeType === Node.TEXT_NODE) {
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (r.width > 0 || r.height > 0) end = Math.max(end, r.bottom + scrollY);
      continue;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) continue;
    const style = getComputedStyle(node);
    if (style.display === 'none' || style.position === 'fixed') continue;
    const kids = Array.from(node.childNodes);
    if (node.shadowRoot) kids.push(...node.shadowRoot.childNodes);
    if (style.display === 'contents') {
      stack.push(...kids);
      continue;
    }
    const bottom = node.getBoundingClientRect().bottom + scrollY;
    const stretched = bottom >= windowBottom - 0.5 && kids.length > 0;
    if (!stretched) end = Math.max(end, bottom + Math.max(0, parseFloat(style.marginBottom) || 0));
    // The root's and the body's overflow settings belong to the window, not to their boxes.
    const clips = style.overflowY !== 'visible' && node !== root && node !== document.body;
    if (stretched || !clips) stack.push(...kids);
  }
  return Math.ceil(Math.min(end, windowBottom));
})()
