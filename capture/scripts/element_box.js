// The box of the first element of the selector in document coordinates, or null.
((v) => {
  const el = document.querySelector(v.selector);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.left + window.scrollX, y: r.top + window.scrollY, width: r.width, height: r.height };
})(/*@values*/{ "selector": "#chart" }/*@end*/)
