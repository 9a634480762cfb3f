(function () {
  try {
    var c = { io: 0, scroll: 0, inert: 0 };
    window.__vtrxLazy = c;
    if (window.IntersectionObserver && IntersectionObserver.prototype.observe) {
      var observe = IntersectionObserver.prototype.observe;
      IntersectionObserver.prototype.observe = function () {
        c.io++;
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
