// Hides every element of each selector (inline display none). An invalid
// selector ends the work on that selector only.
((v) => {
  v.selectors.forEach((s) => {
    try {
      const els = document.querySelectorAll(s);
      for (let i = 0; i < els.length; i++) els[i].style.display = 'none';
    } catch (e) {}
  });
})(/*@values*/{ "selectors": [".cookie-banner"] }/*@end*/);
