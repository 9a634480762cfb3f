// Web-element anchors: every element of the selectors becomes, or is wrapped
// in, a link to the web-element prefix + "?id=vtrx_<n>", so that its place can
// be found among the links of the printed PDF. Answers the element records,
// the document metadata and the page height as an object by value, so that the
// page's own JSON.stringify is never asked.
((v) => {
  const S = v.selectors;
  let c = 0;
  const style = document.createElement('style');
  style.textContent = '.pdf-bookmark{text-decoration:none!important;color:inherit!important;outline:none!important;}';
  document.head.appendChild(style);

  // Gather first: nothing changes while the elements are selected, so an
  // element inside one gathered earlier is gathered too.
  const items = [];
  const seen = new Set();
  for (const s of S) {
    let els;
    try {
      els = document.querySelectorAll(s);
    } catch (e) {
      continue;
    }
    for (const el of els) {
      if (seen.has(el)) continue;
      if (el.hasAttribute('data-pdf-bookmark')) continue;
      if (el.closest && el.closest('[data-pdf-bookmark]')) continue;
      seen.add(el);
      const isLink = el.tagName === 'A';
      let target = '';
      if (isLink) {
        const raw = el.getAttribute('href');
        target = raw && raw.charAt(0) === '#' ? raw : el.href || raw || '';
      }
      items.push({
        el: el,
        isLink: isLink,
        target: target,
        record: {
          anchorId: 'vtrx_' + c++,
          selector: s,
          id: el.id || '',
          text: (el.innerText || el.textContent || '').trim().substring(0, 500),
          tagName: el.tagName || '',
          outerHTML: (el.outerHTML || '').substring(0, 2000),
          cssClassName: typeof el.className === 'string' ? el.className : ''
        }
      });
    }
  }

  const records = [];
  const internalTargets = [];
  for (const item of items) {
    const el = item.el;
    const id = item.record.anchorId;
    const link = v.prefix + '?id=' + id;
    if (item.isLink) {
      if (item.target.charAt(0) === '#') {
        const fragment = item.target.substring(1);
        if (internalTargets.indexOf(fragment) < 0) internalTargets.push(fragment);
      }
      el.setAttribute('href', link);
      el.setAttribute('data-pdf-bookmark', id);
      item.record.originalHref = item.target;
    } else {
      let disp = getComputedStyle(el).display;
      if (disp === 'inline') disp = 'inline-block';
      const a = document.createElement('a');
      a.href = link;
      a.className = 'pdf-bookmark';
      a.style.display = disp;
      a.setAttribute('data-pdf-bookmark', id);
      el.parentNode.insertBefore(a, el);
      a.appendChild(el);
    }
    records.push(item.record);
  }

  // The rewritten links no longer lead to their targets inside the page; a
  // placeholder link keeps each target linked.
  for (const fragment of internalTargets) {
    const target = document.getElementById(fragment);
    if (!target) continue;
    const a = document.createElement('a');
    a.href = '#' + fragment;
    a.textContent = '\u00a0';
    a.setAttribute('data-pdf-bookmark', '');
    a.setAttribute('style', 'font-size:1px;line-height:1px;color:transparent;text-decoration:none;pointer-events:none;');
    target.insertBefore(a, target.firstChild);
  }

  const dmeta = (n) => {
    const m = document.querySelector('meta[name="' + n + '"]');
    return (m && m.content) || '';
  };
  const root = document.documentElement;
  const body = document.body;
  const scrollH = Math.max(root ? root.scrollHeight : 0, body ? body.scrollHeight : 0);
  return {
    docTitle: document.title || '',
    docDescription: dmeta('description'),
    docKeywords: dmeta('keywords'),
    contentHeight: scrollH,
    elements: records
  };
})(/*@values*/{ "selectors": ["h2", "a.more"], "prefix": "https://vtrx-element.invalid/" }/*@end*/)
