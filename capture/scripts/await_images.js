// Waits until the images that the page shows and is still loading have loaded
// or failed, for at most timeoutMs. Answers how many images were awaited and how
// many of them were still loading at the end.
(async (v) => {
  const pending = Array.from(document.images).filter(
    (img) => !img.complete && (img.currentSrc || img.src) && img.getClientRects().length > 0
  );
  if (!pending.length) return { images: 0, loading: 0 };
  const settled = pending.map(
    (img) =>
      new Promise((done) => {
        img.addEventListener('load', done, { once: true });
        img.addEventListener('error', done, { once: true });
        if (img.complete) done();
      })
  );
  await Promise.race([Promise.all(settled), new Promise((done) => setTimeout(done, v.timeoutMs))]);
  return { images: pending.length, loading: pending.filter((img) => !img.complete).length };
})(/*@values*/{ "timeoutMs": 4750 }/*@end*/)
