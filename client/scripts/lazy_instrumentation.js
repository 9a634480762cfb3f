(function () {
  try {
    var c = { io: 0, scroll: 0, inert: 0 };
    window.__vtrxLazy = c;
    // The elements observers watch, held weakly and each once, so that a scroll run for
    // observers alone goes only as far as the lowest of them. Not enumerable: the page
    // sees the three counters only. Past the cap the list is marked full.
    var targets = [];
    var seen = typeof WeakSet === 'function' ? new WeakSet() : null;
    targets.full = !seen;
    Object.defineProperty(c, 'targets', { value: targets });
    var keep = function (el) {
      if (!seen || !el || typeof el !== 'object' || seen.has(el)) return;
      seen.add(el);
      if (targets.length >= 20000) targets.full = true;
      else targets.push(typeof WeakRef === 'function' ? new WeakRef(el) : el);
    };
    if (window.IntersectionObserver && IntersectionObserver.prototype.observe) {
      var observe = IntersectionObserver.prototype.observe;
      IntersectionObserver.prototype.observe = function (target) {
        c.io++;
        try {
          keep(target);
        } catch (e) {}
        return observe.apply(this, arguments);
      };
    }
    var isRoot = function (t) {
      return t === window || t === document || t === document.documentElement || t === document.body;
    };
    var add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = function (type) {
      if ((type === 'scroll' || type === 'scrollend') && isRoot(this)) {
        c.scroll++;
      } else if (type === 'scroll' || type === 'scrollend' || type === 'wheel' || type === 'mousewheel' ||
                 type === 'touchmove') {
        c.inert++;
      }
      return add.apply(this, arguments);
    };
    var hook = function (obj) {
      var d = Object.getOwnPropertyDescriptor(obj, 'onscroll');
      if (!d || !d.set) return;
      var set = d.set;
      Object.defineProperty(obj, 'onscroll', {
        configurable: true,
        enumerable: d.enumerable,
        get: d.get,
        set: function (v) {
          if (v) {
            if (isRoot(this)) c.scroll++;
            else c.inert++;
          }
          set.call(this, v);
        }
      });
    };
    hook(window);
    hook(Document.prototype);
    hook(HTMLElement.prototype);
    if (window.HTMLBodyElement) hook(HTMLBodyElement.prototype);
  } catch (e) {}
})();
