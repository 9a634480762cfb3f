// The document's title and its description and keywords meta tags, as a JSON text.
(() => {
  const m = (n) => {
    const el = document.querySelector('meta[name="' + n + '"]');
    return (el && el.getAttribute('content')) || '';
  };
  return JSON.stringify({
    docTitle: document.title || '',
    docDescription: m('description'),
    docKeywords: m('keywords')
  });
})()
