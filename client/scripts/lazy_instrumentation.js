// An expression: the document-start script calls it with the conversion's channel, an event
// type that each conversion makes up, so that no page can hear, send or cancel its events.
(function (channel) {
  try {
    var c = { io: 0, scroll: 0, inert: 0 };
    window.__vtrxLazy = c;
    // Built-ins as the document starts, called so that a page that wraps or replaces them
    // later is never called from the page's own observe and addEventListener, nor when the
    // engine asks what this script knows.
    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var defineProperty = Object.defineProperty;
    var ownProperty = Object.getOwnPropertyDescriptor;
    var hasOwn = uncurry(Object.prototype.hasOwnProperty);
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
    var deref = WeakRefC ? uncurry(WeakRef.prototype.deref) : null;
    var seen = typeof WeakSet === 'function' ? new WeakSet() : null;
    var seenHas = seen ? uncurry(WeakSet.prototype.has) : null;
    var seenAdd = seen ? uncurry(WeakSet.prototype.add) : null;
    var rootOf = getter(Document.prototype, 'documentElement');
    var bodyOf = getter(Document.prototype, 'body');

    // The elements observers watch, held weakly and each once, so that a scroll run for
    // observers alone goes only as far as the lowest of them. Nothing of it is the page's
    // to see. Past the cap the list is full.
    var targets = { __proto__: null };
    var count = 0;
    var full = !seen;
    var keep = function (el) {
      if (!seen || !el || typeof el !== 'object' || seenHas(seen, el)) return;
      seenAdd(seen, el);
      if (count >= 20000) full = true;
      else targets[count++] = WeakRefC ? new WeakRefC(el) : el;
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
    var addListener = uncurry(add);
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
    // The handlers' getters, taken before the hooks below keep them.
    var windowHandler = getter(window, 'onscroll');
    var documentHandler = getter(Document.prototype, 'onscroll');
    var elementHandler = getter(HTMLElement.prototype, 'onscroll');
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

    // The engine's scripts run in a world of their own, where the counters, the scroll
    // handlers the page set and the watched elements are not: it asks with a focus event of
    // the conversion's own type on the visual viewport (whose listeners a rewritten document
    // keeps), whose related target is an element of its own outside the document, and the
    // answers are written there as attributes. The page hears neither.
    var stopAll = uncurry(Event.prototype.stopImmediatePropagation);
    var relatedOf = getter(window.FocusEvent && FocusEvent.prototype, 'relatedTarget');
    var setAttr = uncurry(Element.prototype.setAttribute);
    var connected = getter(Node.prototype, 'isConnected');
    var rectOf = uncurry(Element.prototype.getBoundingClientRect);
    var rectsOf = uncurry(Element.prototype.getClientRects);
    var rectCount = getter(window.DOMRectList && DOMRectList.prototype, 'length');
    var bottomOf = getter(window.DOMRectReadOnly && DOMRectReadOnly.prototype, 'bottom');
    var scrollYOf = getter(window, 'scrollY');
    var number = function (v) {
      return typeof v === 'number' ? '' + v : '-1';
    };
    // The counters of window.__vtrxLazy as the page left it: none when it took the object
    // away or put a getter in its place, which is not called.
    var counters = function (box) {
      var d = ownProperty(window, '__vtrxLazy');
      var v = d && hasOwn(d, 'value') ? d.value : null;
      if (!v || typeof v !== 'object') return;
      setAttr(box, 'io', number(v.io));
      setAttr(box, 'scroll', number(v.scroll));
      setAttr(box, 'inert', number(v.inert));
    };
    // Whether a scroll handler is set on the window, the document or the root element.
    var handled = function () {
      var root = rootOf ? rootOf(document) : null;
      return !!((windowHandler && windowHandler(window)) || (documentHandler && documentHandler(document)) ||
        (root && elementHandler && elementHandler(root)));
    };
    // The bottom of the lowest watched element still shown (document coordinates); none
    // when the list is full.
    var lowest = function () {
      if (full) return null;
      var low = 0;
      var y = scrollYOf(window);
      for (var i = 0; i < count; i++) {
        try {
          var el = WeakRefC ? deref(targets[i]) : targets[i];
          if (!el || !connected(el) || !rectCount(rectsOf(el))) continue;
          var b = bottomOf(rectOf(el)) + y;
          if (b > low) low = b;
        } catch (e) {}
      }
      return low;
    };
    var asked = window.visualViewport || window;
    if (channel && relatedOf && connected && rectCount && bottomOf && scrollYOf)
      addListener(asked, channel, function (e) {
        stopAll(e);
        try {
          var box = relatedOf(e);
          if (!box || typeof box !== 'object' || connected(box)) return;
          counters(box);
          var on = false;
          try {
            on = handled();
          } catch (x) {}
          setAttr(box, 'handler', on ? '1' : '0');
          var low = lowest();
          if (low !== null) setAttr(box, 'low', '' + low);
        } catch (x) {}
      }, true);
  } catch (e) {}
})
