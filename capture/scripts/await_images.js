// Waits until the images that the page shows and is still loading have loaded
// or failed, for at most timeoutMs. Answers "" when nothing was loading, else how
// many images were awaited and how many of them were still loading at the end.
(async (v) => {
  const pending = Array.from(document.images).filter(
    (img) => !img.complete && (img.currentSrc || img.src) && img.getClientRects().length > 0
  );
  if (!pending.length) return '';
  const settled = pending.map(
    (img) =>
      new Promise((done) => {
        img.addEventListener('load', done, { once: true });
        img.addEventListener('error', done, { once: true });
        if (img.complete) done();
      })
  );
  await Promise.race([Promise.all(settled), new Promise((done) => setTimeout(done, v.timeoutMs))]);
  const left = pending.filter((img) => !img.complete).length;
  return pending.length + ' images' + (left ? ', ' + left + ' still loading' : '');
})(/*@values*/{ "timeoutMs": 5000 }/*@end*/)
