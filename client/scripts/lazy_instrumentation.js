(function () {
  try {
    var c = { io: 0, scroll: 0, inert: 0 };
    window.__vtrxLazy = c;
    // Built-ins as the document starts, called so that a page that wraps them later never
    // runs inside the engine's own steps.
    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var construct = Reflect.construct;
    var defineProperty = Object.defineProperty;
    var getter = function (obj, name) {
      var d = obj && Object.getOwnPropertyDescriptor(obj, name);
      return d && d.get ? uncurry(d.get) : null;
    };
    var hasWeak = typeof WeakRef === 'function' && typeof WeakMap === 'function';
    var WeakRefC = hasWeak ? WeakRef : null;
    var deref = hasWeak ? uncurry(WeakRef.prototype.deref) : null;
    var WeakMapC = hasWeak ? WeakMap : null;
    var mapGet = hasWeak ? uncurry(WeakMap.prototype.get) : null;
    var mapSet = hasWeak ? uncurry(WeakMap.prototype.set) : null;
    var mapHas = hasWeak ? uncurry(WeakMap.prototype.has) : null;
    var mapDelete = hasWeak ? uncurry(WeakMap.prototype.delete) : null;
    var stopAll = uncurry(Event.prototype.stopImmediatePropagation);
    var add = EventTarget.prototype.addEventListener;
    var addListener = uncurry(add);
    // The live ones of a list of weak references, the dead and cleared ones dropped.
    var live = function (refs) {
      var out = [];
      var n = 0;
      for (var i = 0; i < refs.length; i++) {
        var v = refs[i] && deref(refs[i]);
        if (v) {
          out[out.length] = v;
          refs[n++] = refs[i];
        }
      }
      refs.length = n;
      return out;
    };

    // The elements observers watch, held weakly and each once, so that a scroll run for
    // observers alone goes only as far as the lowest of them. Not enumerable: the page
    // sees the three counters only. Past the cap the list is marked full.
    var targets = [];
    var seen = typeof WeakSet === 'function' ? new WeakSet() : null;
    targets.full = !seen;
    defineProperty(c, 'targets', { value: targets });
    var keep = function (el) {
      if (!seen || !el || typeof el !== 'object' || seen.has(el)) return;
      seen.add(el);
      if (targets.length >= 20000) targets.full = true;
      else targets.push(typeof WeakRef === 'function' ? new WeakRef(el) : el);
    };

    // While the engine measures the page in another view, the page's observers are taken
    // off and given back after; each then hears nothing it was not told already. Resize and
    // media-query events that the view's return leaves unchanged are kept from the page.
    var holds = [];
    var releases = [];
    var IO = window.IntersectionObserver;
    if (IO && IO.prototype && IO.prototype.observe) {
      var proto = IO.prototype;
      var observe = proto.observe;
      var unobserve = proto.unobserve;
      var disconnect = proto.disconnect;
      var observeOf = uncurry(observe);
      var disconnectOf = uncurry(disconnect);
      var thresholdsOf = getter(proto, 'thresholds');
      var entryProto = window.IntersectionObserverEntry && IntersectionObserverEntry.prototype;
      var targetOf = getter(entryProto, 'target');
      var intersectingOf = getter(entryProto, 'isIntersecting');
      var ratioOf = getter(entryProto, 'intersectionRatio');
      var tracked = hasWeak && thresholdsOf && targetOf && intersectingOf && ratioOf;
      // Per observer: its targets (refs by target, and a list of them), what each target's
      // last notice said, and the targets given back whose next notice may repeat it.
      var observers = [];
      var records = tracked ? new WeakMapC() : null;
      var recordOf = function (o) {
        var r = mapGet(records, o);
        if (!r) {
          r = { refs: new WeakMapC(), list: [], last: new WeakMapC(), quiet: new WeakMapC() };
          mapSet(records, o, r);
          observers[observers.length] = new WeakRefC(o);
        }
        return r;
      };
      var state = function (entry, o) {
        var th = thresholdsOf(o);
        var ratio = ratioOf(entry);
        var k = 0;
        while (k < th.length && ratio >= th[k]) k++;
        return (intersectingOf(entry) ? 'in' : 'out') + k;
      };
      var quietly = function (callback) {
        return function (entries, o) {
          var r = records && mapGet(records, o);
          if (r) {
            var kept = [];
            for (var i = 0; i < entries.length; i++) {
              var t = targetOf(entries[i]);
              var s = state(entries[i], o);
              var quiet = mapGet(r.quiet, t);
              if (quiet) mapDelete(r.quiet, t);
              if (quiet && mapGet(r.last, t) === s) continue;
              mapSet(r.last, t, s);
              kept[kept.length] = entries[i];
            }
            if (!kept.length) return;
            entries = kept;
          }
          return apply(callback, this, [entries, o]);
        };
      };
      if (tracked) {
        var Observer = function IntersectionObserver(callback, options) {
          if (!new.target) return apply(IO, this, arguments);
          var args = [typeof callback === 'function' ? quietly(callback) : callback];
          if (arguments.length > 1) args[1] = options;
          return construct(IO, args, new.target);
        };
        defineProperty(Observer, 'prototype', { value: proto, writable: false });
        defineProperty(proto, 'constructor', { value: Observer, writable: true, configurable: true });
        defineProperty(window, 'IntersectionObserver', { value: Observer, writable: true, configurable: true });
      }
      proto.observe = function (target) {
        c.io++;
        var result = apply(observe, this, arguments);
        try {
          keep(target);
          if (tracked) {
            var r = recordOf(this);
            mapDelete(r.quiet, target);
            if (!mapHas(r.refs, target)) {
              var ref = new WeakRefC(target);
              mapSet(r.refs, target, ref);
              r.list[r.list.length] = ref;
            }
          }
        } catch (e) {}
        return result;
      };
      proto.unobserve = function (target) {
        try {
          var r = tracked && mapGet(records, this);
          var ref = r && target && typeof target === 'object' && mapGet(r.refs, target);
          if (ref) {
            mapDelete(r.refs, target);
            for (var i = 0; i < r.list.length; i++) if (r.list[i] === ref) r.list[i] = null;
            mapDelete(r.last, target);
          }
        } catch (e) {}
        return apply(unobserve, this, arguments);
      };
      proto.disconnect = function () {
        try {
          var r = tracked && mapGet(records, this);
          if (r) {
            r.refs = new WeakMapC();
            r.list = [];
            r.last = new WeakMapC();
          }
        } catch (e) {}
        return apply(disconnect, this, arguments);
      };
      if (tracked) {
        var held = [];
        holds[holds.length] = function () {
          var list = live(observers);
          for (var i = 0; i < list.length; i++) {
            var r = mapGet(records, list[i]);
            var watched = live(r.list);
            if (!watched.length) continue;
            disconnectOf(list[i]);
            held[held.length] = [list[i], watched];
          }
        };
        releases[releases.length] = function () {
          for (var i = 0; i < held.length; i++) {
            var o = held[i][0];
            var r = mapGet(records, o);
            for (var j = 0; j < held[i][1].length; j++) {
              var t = held[i][1][j];
              try {
                observeOf(o, t);
                mapSet(r.quiet, t, true);
              } catch (e) {}
            }
          }
          held = [];
        };
      }
    }

    // A size notice that repeats the last one a target had is the measurement's, not the page's.
    var RO = window.ResizeObserver;
    var roEntry = window.ResizeObserverEntry && ResizeObserverEntry.prototype;
    var roTargetOf = getter(roEntry, 'target');
    var roRectOf = getter(roEntry, 'contentRect');
    var roBorderOf = getter(roEntry, 'borderBoxSize');
    var sizeProto = window.ResizeObserverSize && ResizeObserverSize.prototype;
    var inlineOf = getter(sizeProto, 'inlineSize');
    var blockOf = getter(sizeProto, 'blockSize');
    var rectProto = window.DOMRectReadOnly && DOMRectReadOnly.prototype;
    var widthOf = getter(rectProto, 'width');
    var heightOf = getter(rectProto, 'height');
    if (RO && hasWeak && roTargetOf && roRectOf && roBorderOf && inlineOf && blockOf && widthOf && heightOf) {
      var roProto = RO.prototype;
      var roObserve = roProto.observe;
      var roLast = new WeakMapC();
      var lastOf = function (o) {
        var m = mapGet(roLast, o);
        if (!m) mapSet(roLast, o, (m = new WeakMapC()));
        return m;
      };
      var sized = function (callback) {
        return function (entries, o) {
          var m = lastOf(o);
          var kept = [];
          for (var i = 0; i < entries.length; i++) {
            var e = entries[i];
            var rect = roRectOf(e);
            var border = roBorderOf(e);
            var b = border && border.length ? inlineOf(border[0]) + ',' + blockOf(border[0]) : '';
            var s = widthOf(rect) + ',' + heightOf(rect) + ';' + b;
            var t = roTargetOf(e);
            if (mapGet(m, t) === s) continue;
            mapSet(m, t, s);
            kept[kept.length] = e;
          }
          if (!kept.length) return;
          return apply(callback, this, [kept, o]);
        };
      };
      var Sizer = function ResizeObserver(callback) {
        if (!new.target) return apply(RO, this, arguments);
        return construct(RO, [typeof callback === 'function' ? sized(callback) : callback], new.target);
      };
      defineProperty(Sizer, 'prototype', { value: roProto, writable: false });
      defineProperty(roProto, 'constructor', { value: Sizer, writable: true, configurable: true });
      defineProperty(window, 'ResizeObserver', { value: Sizer, writable: true, configurable: true });
      // A target observed anew hears its size again, as the page asked.
      roProto.observe = function (target) {
        try {
          mapDelete(lastOf(this), target);
        } catch (e) {}
        return apply(roObserve, this, arguments);
      };
    }

    // Resize events whose sizes are those from before the measurement are its own.
    var innerWidthOf = getter(window, 'innerWidth');
    var innerHeightOf = getter(window, 'innerHeight');
    var viewport = window.visualViewport;
    var vvProto = window.VisualViewport && VisualViewport.prototype;
    var vvWidthOf = getter(vvProto, 'width');
    var vvHeightOf = getter(vvProto, 'height');
    var vvScaleOf = getter(vvProto, 'scale');
    var guardResize = function (target, sizesOf) {
      var before = null;
      addListener(target, 'resize', function (e) {
        if (before === null) return;
        if (sizesOf() === before) stopAll(e);
        else before = null;
      }, true);
      holds[holds.length] = function () {
        before = sizesOf();
      };
    };
    if (innerWidthOf && innerHeightOf)
      guardResize(window, function () { return innerWidthOf(window) + 'x' + innerHeightOf(window); });
    if (viewport && vvWidthOf && vvHeightOf && vvScaleOf)
      guardResize(viewport, function () {
        return vvWidthOf(viewport) + 'x' + vvHeightOf(viewport) + '@' + vvScaleOf(viewport);
      });

    // A media query's change event when the query matches as it did before the measurement.
    var MQL = window.MediaQueryList;
    var matchesOf = getter(MQL && MQL.prototype, 'matches');
    var guardMedia = null;
    if (MQL && matchesOf && hasWeak) {
      var queries = [];
      var guarded = new WeakMapC();
      var isQuery = uncurry(Object.prototype.isPrototypeOf).bind(null, MQL.prototype);
      guardMedia = function (q) {
        if (!isQuery(q) || mapHas(guarded, q)) return;
        var g = { before: null };
        mapSet(guarded, q, g);
        queries[queries.length] = new WeakRefC(q);
        addListener(q, 'change', function (e) {
          if (g.before === null) return;
          if (matchesOf(q) === g.before) stopAll(e);
          else g.before = null;
        });
      };
      holds[holds.length] = function () {
        var list = live(queries);
        for (var i = 0; i < list.length; i++) mapGet(guarded, list[i]).before = matchesOf(list[i]);
      };
      var legacy = MQL.prototype.addListener;
      if (legacy)
        MQL.prototype.addListener = function () {
          try {
            guardMedia(this);
          } catch (e) {}
          return apply(legacy, this, arguments);
        };
      var onchange = Object.getOwnPropertyDescriptor(MQL.prototype, 'onchange');
      if (onchange && onchange.set) {
        var setChange = onchange.set;
        defineProperty(MQL.prototype, 'onchange', {
          configurable: true,
          enumerable: onchange.enumerable,
          get: onchange.get,
          set: function (v) {
            try {
              if (v) guardMedia(this);
            } catch (e) {}
            return apply(setChange, this, [v]);
          }
        });
      }
    }

    var runAll = function (steps) {
      return function () {
        for (var i = 0; i < steps.length; i++) {
          try {
            steps[i]();
          } catch (e) {}
        }
      };
    };
    defineProperty(c, 'holdObservers', { value: runAll(holds) });
    defineProperty(c, 'releaseObservers', { value: runAll(releases) });

    var isRoot = function (t) {
      return t === window || t === document || t === document.documentElement || t === document.body;
    };
    EventTarget.prototype.addEventListener = function (type) {
      if ((type === 'scroll' || type === 'scrollend') && isRoot(this)) {
        c.scroll++;
      } else if (type === 'scroll' || type === 'scrollend' || type === 'wheel' || type === 'mousewheel' ||
                 type === 'touchmove') {
        c.inert++;
      } else if (type === 'change' && guardMedia) {
        try {
          guardMedia(this);
        } catch (e) {}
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
