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
      var proto = IntersectionObserver.prototype;
      var observe = proto.observe;
      var unobserve = proto.unobserve;
      var disconnect = proto.disconnect;
      // What each observer watches, held weakly, so that while the page is measured in another
      // view its observers can be taken off and given back: they never see that view.
      var observers = [];
      var watching = typeof WeakRef === 'function' && typeof WeakMap === 'function' ? new WeakMap() : null;
      var watch = function (o, target) {
        var w = watching.get(o);
        if (!w) {
          w = { refs: new WeakMap(), all: new Set() };
          watching.set(o, w);
          observers.push(new WeakRef(o));
        }
        if (target && typeof target === 'object' && !w.refs.has(target)) {
          var ref = new WeakRef(target);
          w.refs.set(target, ref);
          w.all.add(ref);
        }
      };
      proto.observe = function (target) {
        c.io++;
        try {
          keep(target);
          if (watching) watch(this, target);
        } catch (e) {}
        return observe.apply(this, arguments);
      };
      proto.unobserve = function (target) {
        try {
          var w = watching && watching.get(this);
          var ref = w && target && typeof target === 'object' && w.refs.get(target);
          if (ref) {
            w.all.delete(ref);
            w.refs.delete(target);
          }
        } catch (e) {}
        return unobserve.apply(this, arguments);
      };
      proto.disconnect = function () {
        try {
          var w = watching && watching.get(this);
          if (w) {
            w.all.clear();
            w.refs = new WeakMap();
          }
        } catch (e) {}
        return disconnect.apply(this, arguments);
      };
      // Runs f(observer, targets) for every live observer that watches something.
      var each = function (f) {
        for (var i = observers.length - 1; i >= 0; i--) {
          var o = observers[i].deref();
          var w = o && watching.get(o);
          if (!o) observers.splice(i, 1);
          if (!w || !w.all.size) continue;
          var targets = [];
          w.all.forEach(function (ref) {
            var t = ref.deref();
            if (t) targets.push(t);
            else w.all.delete(ref);
          });
          if (targets.length) f(o, targets);
        }
      };
      Object.defineProperty(c, 'holdObservers', {
        value: function () {
          if (watching) each(function (o) { disconnect.call(o); });
        }
      });
      // Each target is observed again: its observer hears where it stands now.
      Object.defineProperty(c, 'releaseObservers', {
        value: function () {
          if (watching) each(function (o, targets) { targets.forEach(function (t) { observe.call(o, t); }); });
        }
      });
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
