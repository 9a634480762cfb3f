// While the engine measures a page in another view, the page's observers are taken off and
// given back after, and what the view's return leaves unchanged is kept from the page: each
// observer's target is told its state once, a size notice that repeats what the page was
// last told is dropped, and the resize and media-query events of the first frame after the
// return that leave the sizes and the matches as they were are stopped. A print ends with
// the page laid out in its window again, as Chromium's own does. Events the page dispatches
// itself always reach it.
// The script is an expression: its value, the one way in, is bound to a global lexical name
// that the engine makes up for each conversion. A lexical binding is no property of the
// window: the page can neither enumerate it nor, without its name, read it, and rewriting
// the document (document.open) leaves it. No event carries the engine's word, so the page
// hears nothing of it. It runs before the page's first script and calls only the built-ins
// it took then.
(function () {
  'use strict';
  try {
    if (typeof WeakRef !== 'function' || typeof WeakMap !== 'function' || typeof Set !== 'function') return null;
    var uncurry = Function.prototype.bind.bind(Function.prototype.call);
    var apply = Reflect.apply;
    var construct = Reflect.construct;
    var defineProperty = Object.defineProperty;
    var ownProperty = Object.getOwnPropertyDescriptor;
    var getter = function (obj, name) {
      var d = obj && ownProperty(obj, name);
      return d && d.get ? uncurry(d.get) : null;
    };
    // A wrapper that reads as the built-in it wraps (its name, length, prototype and source
    // text), so that a page that keeps or drops what is native sees the same. Its handler
    // has no prototype: traps the page adds to Object.prototype are never its own.
    var ProxyC = Proxy;
    var wrap = function (fn, call) {
      return new ProxyC(fn, { __proto__: null, apply: call });
    };
    // The global constructor of observers, in place: each observer's callback is the page's
    // behind a filter of its notices.
    var filtered = function (name, Native, filter) {
      var Wrapped = new ProxyC(Native, {
        __proto__: null,
        construct: function (target, args, newTarget) {
          var list = [typeof args[0] === 'function' ? filter(args[0]) : args[0]];
          for (var i = 1; i < args.length; i++) list[i] = args[i];
          return construct(target, list, newTarget === Wrapped ? target : newTarget);
        }
      });
      defineProperty(Native.prototype, 'constructor', { value: Wrapped, writable: true, configurable: true });
      defineProperty(window, name, { value: Wrapped, writable: true, configurable: true });
    };
    var WeakRefC = WeakRef;
    var WeakMapC = WeakMap;
    var SetC = Set;
    var deref = uncurry(WeakRef.prototype.deref);
    var mapGet = uncurry(WeakMap.prototype.get);
    var mapSet = uncurry(WeakMap.prototype.set);
    var mapHas = uncurry(WeakMap.prototype.has);
    var mapDelete = uncurry(WeakMap.prototype.delete);
    var setAdd = uncurry(Set.prototype.add);
    var setDelete = uncurry(Set.prototype.delete);
    var setEach = uncurry(Set.prototype.forEach);
    var stopAll = uncurry(Event.prototype.stopImmediatePropagation);
    var addListener = uncurry(EventTarget.prototype.addEventListener);
    var nextFrame = window.requestAnimationFrame;
    // isTrusted is each event's own, unforgeable property.
    var dispatched = function (e) {
      return e.isTrusted !== true;
    };

    var holds = [];
    var releases = [];
    var rearms = [];  // put the window's guards back after its listeners were erased
    // While held, the page is told nothing of its view: Chromium's screenshot beyond the
    // window lays the page out in views of its own while the page runs.
    var hushed = false;
    holds[holds.length] = function () {
      hushed = true;
    };
    releases[releases.length] = function () {
      hushed = false;
    };

    // IntersectionObserver: per observer, its targets (a reference by target, and the set of
    // them, so that unobserve costs no walk), what each target was last told, and the
    // targets given back whose next notice may repeat it.
    var IO = window.IntersectionObserver;
    var ioProto = IO && IO.prototype;
    var entryProto = window.IntersectionObserverEntry && IntersectionObserverEntry.prototype;
    var thresholdsOf = getter(ioProto, 'thresholds');
    var targetOf = getter(entryProto, 'target');
    var intersectingOf = getter(entryProto, 'isIntersecting');
    var ratioOf = getter(entryProto, 'intersectionRatio');
    if (ioProto && ioProto.observe && ioProto.unobserve && ioProto.disconnect && thresholdsOf && targetOf &&
        intersectingOf && ratioOf) {
      var observe = ioProto.observe;
      var unobserve = ioProto.unobserve;
      var disconnect = ioProto.disconnect;
      var takeRecords = ioProto.takeRecords;
      var observeOf = uncurry(observe);
      var disconnectOf = uncurry(disconnect);
      var observers = new SetC();  // weak references to every observer that has had a target
      var records = new WeakMapC();
      var fresh = function () {
        return { refs: new WeakMapC(), list: new SetC(), last: new WeakMapC(), quiet: new WeakMapC() };
      };
      var recordOf = function (o) {
        var r = mapGet(records, o);
        if (!r) {
          r = fresh();
          mapSet(records, o, r);
          setAdd(observers, new WeakRefC(o));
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
      // The entries the page is told, through its callback or takeRecords: a given-back
      // target's first one is dropped when it repeats what the target was last told.
      var told = function (o, entries) {
        var r = mapGet(records, o);
        if (!r) return entries;
        var kept = [];
        var dropped = false;
        for (var i = 0; i < entries.length; i++) {
          var t = targetOf(entries[i]);
          var s = state(entries[i], o);
          if (mapGet(r.quiet, t)) {
            mapDelete(r.quiet, t);
            if (mapGet(r.last, t) === s) {
              dropped = true;
              continue;
            }
          }
          mapSet(r.last, t, s);
          kept[kept.length] = entries[i];
        }
        return dropped ? kept : entries;
      };
      var quietly = function (callback) {
        return function (entries, o) {
          var kept = entries;
          try {
            kept = told(o, entries);
          } catch (e) {}
          if (!kept.length) return;
          return apply(callback, this, [kept, o]);
        };
      };
      filtered('IntersectionObserver', IO, quietly);
      // Each target is recorded once Chromium has taken it.
      ioProto.observe = wrap(observe, function (fn, self, args) {
        var result = apply(fn, self, args);
        try {
          var target = args[0];
          var r = recordOf(self);
          mapDelete(r.quiet, target);
          if (!mapHas(r.refs, target)) {
            var ref = new WeakRefC(target);
            mapSet(r.refs, target, ref);
            setAdd(r.list, ref);
          }
        } catch (e) {}
        return result;
      });
      ioProto.unobserve = wrap(unobserve, function (fn, self, args) {
        try {
          var target = args[0];
          var r = mapGet(records, self);
          var ref = r && target && typeof target === 'object' && mapGet(r.refs, target);
          if (ref) {
            mapDelete(r.refs, target);
            setDelete(r.list, ref);
            mapDelete(r.last, target);
            mapDelete(r.quiet, target);
          }
        } catch (e) {}
        return apply(fn, self, args);
      });
      ioProto.disconnect = wrap(disconnect, function (fn, self, args) {
        try {
          if (mapHas(records, self)) mapSet(records, self, fresh());
        } catch (e) {}
        return apply(fn, self, args);
      });
      if (takeRecords)
        ioProto.takeRecords = wrap(takeRecords, function (fn, self, args) {
          var entries = apply(fn, self, args);
          try {
            return told(self, entries);
          } catch (e) {
            return entries;
          }
        });
      var held = [];
      holds[holds.length] = function () {
        held = [];
        setEach(observers, function (ref) {
          var o = deref(ref);
          var r = o && mapGet(records, o);
          if (!r) return setDelete(observers, ref);
          var watched = [];
          setEach(r.list, function (tref) {
            var t = deref(tref);
            if (t) watched[watched.length] = t;
            else setDelete(r.list, tref);
          });
          if (!watched.length) return;
          disconnectOf(o);
          held[held.length] = [o, r, watched];
        });
      };
      releases[releases.length] = function () {
        for (var i = 0; i < held.length; i++) {
          var o = held[i][0];
          var r = held[i][1];
          var watched = held[i][2];
          // What the page unobserved or disconnected meanwhile stays so.
          if (mapGet(records, o) !== r) continue;
          for (var j = 0; j < watched.length; j++) {
            if (!mapHas(r.refs, watched[j])) continue;
            try {
              observeOf(o, watched[j]);
              mapSet(r.quiet, watched[j], true);
            } catch (e) {}
          }
        }
        held = [];
      };
    }

    // ResizeObserver: a notice is dropped when it repeats, for the box the page observes,
    // the size the page was last told of that target.
    var RO = window.ResizeObserver;
    var roProto = RO && RO.prototype;
    var roEntry = window.ResizeObserverEntry && ResizeObserverEntry.prototype;
    var roTargetOf = getter(roEntry, 'target');
    var boxes = {
      'content-box': getter(roEntry, 'contentBoxSize'),
      'border-box': getter(roEntry, 'borderBoxSize'),
      'device-pixel-content-box': getter(roEntry, 'devicePixelContentBoxSize')
    };
    var sizeProto = window.ResizeObserverSize && ResizeObserverSize.prototype;
    var inlineOf = getter(sizeProto, 'inlineSize');
    var blockOf = getter(sizeProto, 'blockSize');
    if (roProto && roProto.observe && roTargetOf && boxes['content-box'] && boxes['border-box'] && inlineOf &&
        blockOf) {
      var roObserve = roProto.observe;
      var sized = new WeakMapC();  // per observer: last told and observed box, by target
      var sizedOf = function (o) {
        var s = mapGet(sized, o);
        if (!s) mapSet(sized, o, (s = { last: new WeakMapC(), box: new WeakMapC() }));
        return s;
      };
      var sizeOf = function (e, name) {
        var of = boxes[name];
        var list = of ? of(e) : null;
        var text = name + ':';
        for (var i = 0; list && i < list.length; i++) text += inlineOf(list[i]) + 'x' + blockOf(list[i]) + ';';
        return text;
      };
      // Every box when the page's options could not be read without running its code.
      var keyOf = function (e, box) {
        if (box && boxes[box]) return sizeOf(e, box);
        return sizeOf(e, 'content-box') + sizeOf(e, 'border-box') + sizeOf(e, 'device-pixel-content-box');
      };
      var boxAsked = function (options) {
        if (options === undefined || options === null) return 'content-box';
        if (typeof options !== 'object') return '';
        var d = ownProperty(options, 'box');
        if (!d) return '';
        return 'value' in d && typeof d.value === 'string' ? d.value : '';
      };
      var resized = function (callback) {
        return function (entries, o) {
          if (hushed) return;
          var kept = entries;
          try {
            var s = sizedOf(o);
            kept = [];
            for (var i = 0; i < entries.length; i++) {
              var t = roTargetOf(entries[i]);
              var key = keyOf(entries[i], mapGet(s.box, t));
              if (mapGet(s.last, t) === key) continue;
              mapSet(s.last, t, key);
              kept[kept.length] = entries[i];
            }
          } catch (e) {
            kept = entries;
          }
          if (!kept.length) return;
          return apply(callback, this, [kept, o]);
        };
      };
      filtered('ResizeObserver', RO, resized);
      // A target observed anew hears its size again, as the page asked.
      roProto.observe = wrap(roObserve, function (fn, self, args) {
        var result = apply(fn, self, args);
        try {
          var s = sizedOf(self);
          mapDelete(s.last, args[0]);
          mapSet(s.box, args[0], boxAsked(args[1]));
        } catch (e) {}
        return result;
      });
    }

    // The window's and the visual viewport's resize events, and media-query change events,
    // that the view's return leaves as they were: stopped until the first frame after it.
    var guards = [];
    var innerWidthOf = getter(window, 'innerWidth');
    var innerHeightOf = getter(window, 'innerHeight');
    var viewport = window.visualViewport;
    var vvProto = window.VisualViewport && VisualViewport.prototype;
    var vvWidthOf = getter(vvProto, 'width');
    var vvHeightOf = getter(vvProto, 'height');
    var vvScaleOf = getter(vvProto, 'scale');
    var guardResize = function (target, sizesOf) {
      var g = { before: null };
      var guard = function (e) {
        if (dispatched(e)) return;
        if (hushed) return stopAll(e);
        if (g.before === null) return;
        if (sizesOf() === g.before) stopAll(e);
        else g.before = null;
      };
      var arm = function () {
        addListener(target, 'resize', guard, true);
      };
      arm();
      rearms[rearms.length] = arm;
      holds[holds.length] = function () {
        g.before = sizesOf();
      };
      guards[guards.length] = g;
    };
    if (innerWidthOf && innerHeightOf)
      guardResize(window, function () {
        return innerWidthOf(window) + 'x' + innerHeightOf(window);
      });
    if (viewport && vvWidthOf && vvHeightOf && vvScaleOf)
      guardResize(viewport, function () {
        return vvWidthOf(viewport) + 'x' + vvHeightOf(viewport) + '@' + vvScaleOf(viewport);
      });

    // Writing the document anew (document.open, or document.write once it has been parsed,
    // which opens it) erases the window's listeners: the guards are put back as it opens,
    // ahead of any listener the new document adds. A listener is added once only, so one
    // still there is not doubled.
    var docProto = window.Document && Document.prototype;
    var readyOf = getter(docProto, 'readyState');
    var open = docProto && docProto.open;
    var own = document;
    var opened = false;
    var rearm = function () {
      for (var i = 0; i < rearms.length; i++) rearms[i]();
    };
    if (open && readyOf) {
      docProto.open = wrap(open, function (fn, self, args) {
        var result = apply(fn, self, args);
        try {
          if (self === own && args.length < 3) {
            opened = true;
            rearm();
          }
        } catch (e) {}
        return result;
      });
      var close = docProto.close;
      if (close)
        docProto.close = wrap(close, function (fn, self, args) {
          if (self === own) opened = false;
          return apply(fn, self, args);
        });
      var writing = function (fn, self, args) {
        try {
          if (self === own && !opened && readyOf(self) !== 'loading') {
            apply(open, self, []);
            opened = true;
            rearm();
          }
        } catch (e) {}
        return apply(fn, self, args);
      };
      if (docProto.write) docProto.write = wrap(docProto.write, writing);
      if (docProto.writeln) docProto.writeln = wrap(docProto.writeln, writing);
    }

    // Only the lists the page listens to are guarded: a list with a listener lives as long
    // as its document.
    var MQL = window.MediaQueryList;
    var mqlProto = MQL && MQL.prototype;
    var matchesOf = getter(mqlProto, 'matches');
    var guardMedia = null;
    if (mqlProto && matchesOf) {
      var queries = new SetC();
      var guarded = new WeakMapC();
      var isQuery = uncurry(Object.prototype.isPrototypeOf);
      // Another frame's addEventListener reaches this frame's lists too: a list of any
      // frame is known by the built-in reading its match.
      var anyQuery = function (q) {
        if (isQuery(mqlProto, q)) return true;
        if (!q || typeof q !== 'object') return false;
        try {
          matchesOf(q);
          return true;
        } catch (e) {
          return false;
        }
      };
      guardMedia = function (q) {
        if (mapHas(guarded, q) || !anyQuery(q)) return;
        var g = { before: null };
        mapSet(guarded, q, g);
        setAdd(queries, new WeakRefC(q));
        guards[guards.length] = g;
        addListener(q, 'change', function (e) {
          if (dispatched(e)) return;
          if (hushed) return stopAll(e);
          if (g.before === null) return;
          if (matchesOf(q) === g.before) stopAll(e);
          else g.before = null;
        });
      };
      holds[holds.length] = function () {
        setEach(queries, function (ref) {
          var q = deref(ref);
          if (!q) return setDelete(queries, ref);
          mapGet(guarded, q).before = matchesOf(q);
        });
      };
      var legacy = mqlProto.addListener;
      if (legacy)
        mqlProto.addListener = wrap(legacy, function (fn, self, args) {
          try {
            guardMedia(self);
          } catch (e) {}
          return apply(fn, self, args);
        });
      var onchange = ownProperty(mqlProto, 'onchange');
      if (onchange && onchange.set) {
        var setChange = onchange.set;
        defineProperty(mqlProto, 'onchange', {
          configurable: true,
          enumerable: onchange.enumerable,
          get: onchange.get,
          set: wrap(setChange, function (fn, self, args) {
            try {
              if (args[0]) guardMedia(self);
            } catch (e) {}
            return apply(fn, self, args);
          })
        });
      }
      var add = EventTarget.prototype.addEventListener;
      EventTarget.prototype.addEventListener = wrap(add, function (fn, self, args) {
        if (args[0] === 'change') {
          try {
            guardMedia(self);
          } catch (e) {}
        }
        return apply(fn, self, args);
      });
    }

    // Under the engine's emulated media type a print leaves the page's media type as it was,
    // and Chromium then leaves its styles as the sheet resolved them (vh, vw, in every tree)
    // once the print ends; its own print, whose media type changes back, resolves them against
    // the window as it ends, before any frame and starting no transition. Else the page's
    // observers are told of the sheet's layout after afterprint, and a later restyle animates
    // back from it. A property registered only in views other than the window, from
    // beforeprint to afterprint, has Chromium resolve every style anew as the print ends.
    var Sheet = window.CSSStyleSheet;
    var replaceSync = Sheet && Sheet.prototype.replaceSync && uncurry(Sheet.prototype.replaceSync);
    var adoptedOf = getter(docProto, 'adoptedStyleSheets');
    var adoptedSlot = docProto && ownProperty(docProto, 'adoptedStyleSheets');
    var adopt = adoptedSlot && adoptedSlot.set ? uncurry(adoptedSlot.set) : null;
    var matchMediaOf = typeof window.matchMedia === 'function' ? uncurry(window.matchMedia) : null;
    if (replaceSync && adoptedOf && adopt && matchMediaOf && matchesOf && innerWidthOf && innerHeightOf) {
      var printed = null;  // the engine's sheet while a print runs
      // The document's adopted sheets, without one and with another.
      var adoptedList = function (without, and) {
        var now = adoptedOf(document);
        var list = [];
        for (var i = 0; i < now.length; i++)
          if (now[i] !== without) list[list.length] = now[i];
        if (and) list[list.length] = and;
        return list;
      };
      var beforePrint = function (e) {
        if (dispatched(e) || printed) return;
        try {
          // Every view but the window's; none where the window itself matches it.
          var query =
              'not all and (width:' + innerWidthOf(window) + 'px) and (height:' + innerHeightOf(window) + 'px)';
          if (matchesOf(matchMediaOf(window, query))) return;
          var sheet = construct(Sheet, []);
          replaceSync(sheet, '@media ' + query + '{@property --vtrx-print-ends{syntax:"*";inherits:false}}');
          adopt(document, adoptedList(null, sheet));
          printed = sheet;
        } catch (err) {}
      };
      var afterPrint = function (e) {
        if (dispatched(e) || !printed) return;
        var sheet = printed;
        printed = null;
        try {
          adopt(document, adoptedList(sheet, null));
        } catch (err) {}
      };
      var armPrint = function () {
        addListener(window, 'beforeprint', beforePrint, true);
        addListener(window, 'afterprint', afterPrint, true);
      };
      armPrint();
      rearms[rearms.length] = armPrint;
    }

    // The guards end with the first frame after the view's return: its events are the
    // measurement's; any later one is the page's own.
    releases[releases.length] = function () {
      var end = function () {
        for (var i = 0; i < guards.length; i++) guards[i].before = null;
      };
      if (typeof nextFrame === 'function') apply(nextFrame, window, [end]);
      else end();
    };

    var run = function (steps) {
      for (var i = 0; i < steps.length; i++) {
        try {
          steps[i]();
        } catch (e) {}
      }
    };
    // "pause": the observers are taken off and the page stops here, while the engine
    // measures; whichever way it goes on (the engine's resume, the debugger turned off),
    // they are given back before anything else of the page runs. "hold" and "release": for
    // the other frames, which run nothing while the main frame stands.
    return function (step) {
      if (step === 'pause') {
        run(holds);
        debugger;
        run(releases);
      } else if (step === 'hold') {
        run(holds);
      } else if (step === 'release') {
        run(releases);
      }
    };
  } catch (e) {
    return null;
  }
})()
