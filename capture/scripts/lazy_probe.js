// Lazy-image probe: what on the page could react to being scrolled. The counters
// (window.__vtrxLazy) and the scroll handlers the page set live in the page's own world:
// the document-start script writes them, when asked by an event of the conversion's own
// type (channel), on an element of the probe's that is not in the document. Without that
// script they read -1, which makes the page count as one that reacts.
((v) => {
  const box = document.createElement('i');
  (window.visualViewport || window).dispatchEvent(new FocusEvent(v.channel, { relatedTarget: box }));
  const told = (name) => (box.hasAttribute(name) ? Number(box.getAttribute(name)) : -1);
  const scroll = told('scroll');
  const attr = told('handler') > 0 ? 1 : 0;
  const lazyAttr = document.querySelectorAll('img[loading=lazy i],iframe[loading=lazy i]').length;
  const dataSrc = document.querySelectorAll(
    'img[data-src],img[data-srcset],img[data-lazy],img[data-lazy-src],img[data-original],img[data-echo],' +
      'source[data-srcset],[data-bg],[data-background],[data-background-image]'
  ).length;
  const frames = document.getElementsByTagName('iframe').length + document.getElementsByTagName('frame').length;
  return {
    io: told('io'),
    scroll: scroll < 0 ? -1 : scroll + attr,
    inert: told('inert'),
    lazyAttr: lazyAttr,
    dataSrc: dataSrc,
    frames: frames,
    scripts: document.scripts.length
  };
})(/*@values*/{ "channel": "vtrx-lazy" }/*@end*/)
