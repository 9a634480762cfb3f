// Scrolls the page to the bottom in window-sized steps (at least 800 px), with
// a pause of delayMs after each, then back to the top, so that scripts
// watching visibility or scrolling load their images. Answers a summary.
// observedOnly: observers are all that can react, so the run ends once the
// lowest element they watch has been in the window.
(async (v) => {
  const step = Math.max(window.innerHeight || 0, 800);
  const page = () => Math.max(document.documentElement.scrollHeight, document.body.scrollHeight);
  // The bottom of the lowest watched element still in the document (document
  // coordinates); the page's bottom when the list is unknown or full. The list is the
  // document-start script's, in the page's own world: it writes the bottom, when asked by
  // an event of the conversion's own type, on an element of the run's that is not in the
  // document.
  const watched = () => {
    const box = document.createElement('i');
    (window.visualViewport || window).dispatchEvent(new FocusEvent(v.channel, { relatedTarget: box }));
    return box.hasAttribute('low') ? Number(box.getAttribute('low')) : Infinity;
  };
  const max = v.observedOnly ? () => Math.min(page(), watched()) : page;
  const wait = () => new Promise((done) => setTimeout(done, v.delayMs));
  // True when an animation frame runs before ms have passed.
  const frame = (ms) =>
    new Promise((done) => {
      let settled = false;
      const settle = (value) => {
        if (!settled) {
          settled = true;
          done(value);
        }
      };
      requestAnimationFrame(() => settle(true));
      setTimeout(() => settle(false), ms);
    });
  const t0 = performance.now();
  let flowing = await frame(3000);
  if (flowing) flowing = await frame(3000);
  const waited = Math.round(performance.now() - t0);
  const CAP = 500;
  let y = 0;
  let i = 0;
  while (y + step <= max() && i < CAP) {
    window.scrollBy(0, step);
    await wait();
    y += step;
    i += 1;
  }
  if (i < CAP && window.scrollY + (window.innerHeight || 0) < max()) {
    // The window's foot at the end: the page's bottom, or the lowest watched element's.
    window.scrollTo(0, max() - (window.innerHeight || 0));
    await wait();
  }
  await frame(1000);
  window.scrollTo(0, 0);
  await wait();
  return (
    (flowing ? 'frames after ' : 'NO frames after ') + waited + ' ms, ' + i + ' steps' +
    (v.observedOnly ? ' to the lowest observed element' : '')
  );
})(/*@values*/{ "delayMs": 40, "observedOnly": false, "channel": "vtrx-lazy" }/*@end*/)
