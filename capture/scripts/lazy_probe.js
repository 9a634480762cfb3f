// Lazy-image probe: what on the page could react to being scrolled. The
// counters come from the document-start script (window.__vtrxLazy); without
// it they read -1, which makes the page count as one that reacts.
(() => {
  const c = window.__vtrxLazy || { io: -1, scroll: -1, inert: -1 };
  const attr = window.onscroll || document.onscroll || document.documentElement.onscroll ? 1 : 0;
  const lazyAttr = document.querySelectorAll('img[loading=lazy i],iframe[loading=lazy i]').length;
  const dataSrc = document.querySelectorAll(
    'img[data-src],img[data-srcset],img[data-lazy],img[data-lazy-src],img[data-original],img[data-echo],' +
      'source[data-srcset],[data-bg],[data-background],[data-background-image]'
  ).length;
  const frames = document.getElementsByTagName('iframe').length + document.getElementsByTagName('frame').length;
  return {
    io: c.io,
    scroll: c.scroll < 0 ? -1 : c.scroll + attr,
    inert: c.inert,
    lazyAttr: lazyAttr,
    dataSrc: dataSrc,
    frames: frames,
    scripts: document.scripts.length
  };
})()
