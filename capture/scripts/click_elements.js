// Clicks every element of each selector, in document order. An invalid
// selector or a throwing click ends the work on that selector only.
((v) => {
  v.selectors.forEach((s) => {
    try {
      const els = document.querySelectorAll(s);
      for (let i = 0; i < els.length; i++) els[i].click();
    } catch (e) {}
  });
})(/*@values*/{ "selectors": ["button.more"] }/*@end*/);
