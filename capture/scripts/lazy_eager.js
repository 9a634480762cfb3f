// Native lazy elements are switched to eager loading; the unfinished images
// are awaited for at most two seconds, then the page settles for delayMs.
(async (v) => {
  const imgs = Array.from(document.querySelectorAll('img[loading=lazy i]'));
  const frames = Array.from(document.querySelectorAll('iframe[loading=lazy i]'));
  for (const el of imgs.concat(frames)) {
    try {
      el.loading = 'eager';
    } catch (e) {}
  }
  const waits = imgs
    .filter((img) => !img.complete)
    .map(
      (img) =>
        new Promise((done) => {
          img.addEventListener('load', done, { once: true });
          img.addEventListener('error', done, { once: true });
        })
    );
  await Promise.race([Promise.all(waits), new Promise((done) => setTimeout(done, 2000))]);
  await new Promise((done) => setTimeout(done, v.delayMs));
  return imgs.length;
})(/*@values*/{ "delayMs": 40 }/*@end*/)
