// The document's title and its description and keywords meta tags. The object
// comes back by value: the page's own JSON.stringify is never asked.
(() => {
  const m = (n) => {
    const el = document.querySelector('meta[name="' + n + '"]');
    return (el && el.getAttribute('content')) || '';
  };
  return {
    docTitle: document.title || '',
    docDescription: m('description'),
    docKeywords: m('keywords')
  };
})()
