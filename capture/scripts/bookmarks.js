// Bookmark links: a 1 px invisible link to the bookmark prefix +
// "?id=<index>&text=<text>" is appended inside every element of the selector
// group that has text. The index counts every element of the group in
// document order, those without text included.
((v) => {
  const els = document.querySelectorAll(v.group);
  const nb = '\u00a0';
  for (let i = 0; i < els.length; i++) {
    const el = els[i];
    const t = (el.innerText || '').split(nb).join('').trim();
    if (!t) continue;
    try {
      if (getComputedStyle(el).position === 'static') el.style.position = 'relative';
    } catch (e) {}
    const a = document.createElement('a');
    a.setAttribute('data-pdf-bookmark', '');
    a.setAttribute(
      'style',
      'position:absolute;top:0;left:0;width:1px;height:1px;overflow:hidden;font-size:1px;line-height:1px;' +
        'color:#FFFFFF00;text-decoration:none;'
    );
    a.href = v.prefix + '?id=' + i + '&text=' + encodeURIComponent(t);
    a.appendChild(document.createTextNode(nb));
    el.appendChild(a);
  }
})(/*@values*/{ "group": "h1, h2", "prefix": "https://vtrx-bookmark.invalid/" }/*@end*/);
