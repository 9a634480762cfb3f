(function () {
  try {
    var c = { io: 0, scroll: 0, inert: 0 };
    window.__vtrxLazy = c;
    // Built-ins as the document starts, called so that a page that wraps or replaces them
    // later is never called from the page's own observe and addEventListener.
    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var defineProperty = Object.defineProperty;
    var ownProperty = Object.getOwnPropertyDescriptor;
    var getter = function (obj, name) {
      var d = obj && ownProperty(obj, name);
      return d && d.get ? uncurry(d.get) : null;
    };
    // Wrappers read as the built-ins they wrap; their handlers have no prototype.
    var ProxyC = Proxy;
    var wrap = function (fn, call) {
      return new ProxyC(fn, { __proto__: null, apply: call });
    };
    var WeakRefC = typeof WeakRef === 'function' ? WeakRef : null;
    var seen = typeof WeakSet === 'function' ? new WeakSet() : null;
    var seenHas = seen ? uncurry(WeakSet.prototype.has) : null;
    var seenAdd = seen ? uncurry(WeakSet.prototype.add) : null;
    var rootOf = getter(Document.prototype, 'documentElement');
    var bodyOf = getter(Document.prototype, 'body');

    // The elements observers watch, held weakly and each once, so that a scroll run for
    // observers alone goes only as far as the lowest of them. Not enumerable: the page
    // sees the three counters only. Past the cap the list is marked full.
    var targets = [];
    targets.full = !seen;
    defineProperty(c, 'targets', { value: targets });
    var keep = function (el) {
      if (!seen || !el || typeof el !== 'object' || seenHas(seen, el)) return;
      seenAdd(seen, el);
      if (targets.length >= 20000) targets.full = true;
      else targets[targets.length] = WeakRefC ? new WeakRefC(el) : el;
    };

    var IO = window.IntersectionObserver;
    if (IO && IO.prototype && IO.prototype.observe) {
      var observe = IO.prototype.observe;
      IO.prototype.observe = wrap(observe, function (fn, self, args) {
        c.io++;
        var result = apply(fn, self, args);
        try {
          keep(args[0]);
        } catch (e) {}
        return result;
      });
    }

    var isRoot = function (t) {
      return t === window || t === document || (rootOf && t === rootOf(document)) || (bodyOf && t === bodyOf(document));
    };
    var add = EventTarget.prototype.addEventListener;
    EventTarget.prototype.addEventListener = wrap(add, function (fn, self, args) {
      var type = args[0];
      if ((type === 'scroll' || type === 'scrollend') && isRoot(self)) {
        c.scroll++;
      } else if (type === 'scroll' || type === 'scrollend' || type === 'wheel' || type === 'mousewheel' ||
                 type === 'touchmove') {
        c.inert++;
      }
      return apply(fn, self, args);
    });
    var hook = function (obj) {
      var d = ownProperty(obj, 'onscroll');
      if (!d || !d.set) return;
      var set = d.set;
      defineProperty(obj, 'onscroll', {
        configurable: true,
        enumerable: d.enumerable,
        get: d.get,
        set: wrap(set, function (fn, self, args) {
          if (args[0]) {
            if (isRoot(self)) c.scroll++;
            else c.inert++;
          }
          return apply(fn, self, args);
        })
      });
    };
    hook(window);
    hook(Document.prototype);
    hook(HTMLElement.prototype);
    if (window.HTMLBodyElement) hook(HTMLBodyElement.prototype);
  } catch (e) {}
})();
