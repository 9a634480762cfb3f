#!/usr/bin/env python3
"""Before/after harness: one build's conversions of real pages and small caller-style HTML
strings, recorded so that two builds (or two runs of one build) can be compared. Not run by CI.

The pages are Debian's HTML documentation, installed by name with apt; the list of pages
both runs use is bench/real_pages.txt ("short": one trimmed sheet, under 90% of A4's height;
"edge": about one A4 sheet, the PDF's window; "long": three sheets or more). The strings are
bench/real_pages/*.html, converted as "htmlString" configurations.

  bench/real_pages.py install                          # apt-get install the documentation
  bench/real_pages.py select PROGRAM                   # rebuild bench/real_pages.txt with PROGRAM
  bench/real_pages.py run PROGRAM RESULTS [-j 2]       # every page and string, PDF and PNG
  bench/real_pages.py compare BEFORE AFTER             # what changed between two result folders
  bench/real_pages.py alternate PROGRAM_A PROGRAM_B    # both builds' measurements, item by item

Two builds, e.g. the current main against a branch:

  bench/real_pages.py run ../base/build/program/Vantorix.Cef /tmp/results/before
  bench/real_pages.py run build/program/Vantorix.Cef /tmp/results/after
  bench/real_pages.py compare /tmp/results/before /tmp/results/after

Run one build twice and compare those first: what differs there (random content, carets,
timing) is noise, not the change. Each conversion uses conversionDelay 0 and a timeout; a
RESULTS folder holds results.json and, under out/, each PDF, PNG and verbose log.

Each conversion records its height measurement's time from its verbose log: from "Measuring
page height" to the content height line ("PDF content height: ", "PNG content height: "), and
for a PNG shot inside the measurement (a page no taller than its window) the part of it from
"Starting Page.captureScreenshot" to the next line; a conversion that measured nothing records
none. Results recorded before that are read from their logs.

alternate converts each item with one build and then the other, round after round (3, PDF
unless told), so that the machine's drift over a run falls on both alike; it prints each item's
median measurement for both and, over the strings, the pages and all items, the median of
those medians and of their differences.

compare prints the PDFs whose sheets or words changed, the PNGs whose size or pixels changed,
the failures, the time after/before of each format and the five slowest relative to before;
then, for each format, the median measurement before and after over the conversions measured
on both sides (a PNG's with the median of its screenshot inside it), and every conversion
whose measurement after is slower than 1.5 x before + 50 ms, with the screenshot's part and
whether it is within that bound without it.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import random
import re
import signal
import statistics
import struct
import subprocess
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "real_pages.txt")
STRINGS = os.path.join(HERE, "real_pages")
PACKAGES = ["python3.11-doc", "libxml2-doc", "libglib2.0-doc", "sqlite3-doc", "apache2-doc", "git-doc",
            "debian-reference-en", "python-wrapt-doc", "python-markdown-doc"]
# Where those packages put their pages; English only, no search indexes or generated sources.
ROOTS = ["/usr/share/doc/python3.11/html", "/usr/share/doc/libxml2",
         "/usr/share/gtk-doc/html/glib", "/usr/share/gtk-doc/html/gobject", "/usr/share/gtk-doc/html/gio",
         "/usr/share/doc/sqlite3", "/usr/share/doc/apache2-doc/manual/en", "/usr/share/doc/git-doc",
         "/usr/share/debian-reference", "/usr/share/doc/python-wrapt-doc", "/usr/share/doc/python-markdown-doc"]
PYTHON_SIDEBAR = ["about", "bugs", "copyright", "search", "download", "contents", "glossary", "license"]
A4_PT = 841.89
TIMEOUT_S = 240  # the longest control (a PNG over 300,000 px tall) takes about 90 s


def sh(argv, timeout=60):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, errors="replace")


def install():
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + PACKAGES, check=True,
                   env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def out_base(out_dir, path, fmt):
    """Where a conversion's output goes; its verbose log is beside it, with ".log" added."""
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", path.lstrip("/"))[-120:]
    return os.path.join(out_dir, "out", f"{name}.{fmt}")


STAMP = r"^\[\+(\d+)ms\] "


def measurement(log):
    """The height measurement's time in a verbose log: from "Measuring page height" to the
    content height line ("PDF content height: " or "PNG content height: "), in ms, and of that
    the part a PNG's screenshot took when it was taken inside the measurement (from "Starting
    Page.captureScreenshot" to the next line), else 0. (None, None) for a conversion that
    measured nothing (a set viewportHeight, a PNG of one element) or did not get to the end."""
    start = re.search(STAMP + r".*Measuring page height", log, re.M)
    if not start:
        return None, None
    end = re.compile(STAMP + r".*(?:PDF|PNG) content height: ", re.M).search(log, start.end())
    if not end:
        return None, None
    shot = re.compile(STAMP + r".*Starting Page\.captureScreenshot", re.M).search(log, start.end(), end.start())
    shot_ms = 0
    if shot:
        after = re.compile(STAMP, re.M).search(log, shot.end())
        shot_ms = int(after.group(1)) - int(shot.group(1)) if after else 0
    return int(end.group(1)) - int(start.group(1)), shot_ms


def convert(program, item, fmt, out_dir):
    """One conversion: its outcome, time, measurement and what the output holds."""
    kind, path = item
    base = out_base(out_dir, path, fmt)
    os.makedirs(os.path.dirname(base), exist_ok=True)
    config = {"conversionDelay": 0, "output": base}
    if fmt == "png":
        config["outputFormat"] = "png"
    argv = [program]
    if kind == "string":
        with open(path, encoding="utf-8") as f:
            config["htmlString"] = f.read()
    else:
        argv.append(path)
    cfg = base + ".json.cfg"
    with open(cfg, "w") as f:
        json.dump(config, f)
    if os.path.exists(base):
        os.remove(base)
    argv += ["--config=" + cfg, "--verbose"]
    rec = {"ok": False, "timeout": False}
    t0 = time.monotonic()
    with open(base + ".log", "w") as log:
        # A group of its own, so that a timeout ends Chromium with it.
        p = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            p.wait(TIMEOUT_S)
        except subprocess.TimeoutExpired:
            rec["timeout"] = True
            os.killpg(p.pid, signal.SIGTERM)
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
    rec["ms"] = round((time.monotonic() - t0) * 1000)
    rec["exit"] = p.returncode
    os.remove(cfg)
    with open(base + ".log", errors="replace") as f:
        rec["measure_ms"], rec["measure_shot_ms"] = measurement(f.read())
    if p.returncode != 0 or not os.path.exists(base):
        return rec
    rec["ok"] = True
    if fmt == "pdf":
        info = sh(["pdfinfo", base]).stdout
        m = re.search(r"^Pages:\s+(\d+)", info, re.M)
        n = int(m.group(1)) if m else 0
        rec["sheets"] = n
        sizes = sh(["pdfinfo", "-f", "1", "-l", str(n), base]).stdout
        rec["heights"] = [round(float(h), 2) for h in re.findall(r"^Page\s+\d+ size:\s+[\d.]+ x ([\d.]+)", sizes, re.M)]
        rec["words"] = sorted(set(sh(["pdftotext", base, "-"]).stdout.split()))
    else:
        rec["width"], rec["height"], rec["pixels"] = png_pixels(base)
    with open(base + ".log", errors="replace") as f:
        m = re.search(r"content height: (\d+)px", f.read())
        rec["content_px"] = int(m.group(1)) if m else None
    return rec


def png_pixels(path):
    """Width, height and a hash of the decompressed image data (the pixels as Chromium's
    encoder filtered them, whatever the compression or metadata)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height, header = 8, [], 0, 0, b""
    while pos + 8 <= len(data):
        length, ctype = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if ctype == b"IHDR":
            header = chunk
            width, height = struct.unpack(">II", chunk[:8])
        elif ctype == b"IDAT":
            idat.append(chunk)
        pos += 12 + length
    try:
        pixels = zlib.decompress(b"".join(idat))
    except zlib.error:
        return width, height, "undecodable"
    return width, height, hashlib.sha256(header + pixels).hexdigest()[:16]


def read_list():
    items = []
    with open(LIST) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                kind, path = line.split(None, 1)
                items.append((kind, path))
    for path in sorted(glob.glob(os.path.join(STRINGS, "*.html"))):
        items.append(("string", path))
    return items


def run_all(program, out_dir, items, formats, jobs):
    program = os.path.abspath(program)
    os.makedirs(out_dir, exist_ok=True)
    work = [(item, fmt) for item in items for fmt in formats]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = {pool.submit(convert, program, item, fmt, out_dir): (item, fmt) for item, fmt in work}
        for i, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            (kind, path), fmt = futures[fut]
            rec = fut.result()
            rec["kind"] = kind
            results.setdefault(path, {})[fmt] = rec
            state = "ok" if rec["ok"] else ("timeout" if rec["timeout"] else f"FAILED exit {rec['exit']}")
            print(f"[{i}/{len(work)}] {fmt} {state} {rec['ms']} ms {path}", flush=True)
    return results


def cmd_run(args):
    items = read_list()
    results = run_all(args.program, args.results, items, ["pdf", "png"], args.jobs)
    with open(os.path.join(args.results, "results.json"), "w") as f:
        json.dump({"program": os.path.abspath(args.program), "when": time.strftime("%Y-%m-%d %H:%M:%S"),
                   "items": results}, f, indent=1, sort_keys=True)
    failed = [(p, fmt) for p, r in results.items() for fmt, x in r.items() if not x["ok"]]
    print(f"{len(results)} items, {len(failed)} failed conversions; results in {args.results}/results.json")


def text_chars(path):
    with open(path, errors="replace") as f:
        html = f.read()
    html = re.sub(r"(?is)<(script|style)\b.*?</\1>", " ", html)
    return len(re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", html)))


def candidates():
    """Pages whose text is short enough that they may fit one sheet, a few from each package,
    plus a few longer ones for the edge and the controls."""
    rng = random.Random(7)
    short, middle, long = [], [], []
    for root in ROOTS:
        files = [p for p in glob.glob(os.path.join(root, "**", "*.html"), recursive=True)
                 if "/_sources/" not in p and "/_static/" not in p and "genindex" not in p
                 and "/_images/" not in p]
        rng.shuffle(files)
        sized = [(text_chars(p), p) for p in files[:400]]
        short += [p for n, p in sized if n < 2500][:14]
        middle += [p for n, p in sized if 3500 < n < 7000][:4]
        long += [p for n, p in sized if n > 20000][:2]
    py = "/usr/share/doc/python3.11/html"
    sidebar = [f"{py}/{n}.html" for n in PYTHON_SIDEBAR if os.path.exists(f"{py}/{n}.html")]
    return list(dict.fromkeys(sidebar + short + middle + long))


def cmd_select(args):
    pool = candidates()
    print(f"{len(pool)} candidates", flush=True)
    results = run_all(args.program, args.scratch, [("page", p) for p in pool], ["pdf"], args.jobs)
    with open(os.path.join(args.scratch, "results.json"), "w") as f:
        json.dump(results, f, indent=1, sort_keys=True)
    short, edge, long = [], [], []
    for path in pool:
        rec = results[path]["pdf"]
        if not rec["ok"]:
            continue
        # The PDF's window is A4's shape at the view's width: a page no taller than it is
        # measured and trimmed to one sheet.
        total = sum(rec["heights"])
        if rec["sheets"] == 1 and total < 0.9 * A4_PT:
            short.append(path)
        elif 0.9 * A4_PT <= total <= 1.15 * A4_PT:
            edge.append(path)
        elif rec["sheets"] >= 3:
            long.append(path)
    # Python's sidebar pages always, then a spread over the packages.
    sidebar = [p for p in short if "/python3.11/html/" in p and os.path.basename(p)[:-5] in PYTHON_SIDEBAR]
    rest = [p for p in short if p not in sidebar]
    by_root = {}
    for p in rest:
        by_root.setdefault(next(r for r in ROOTS if p.startswith(r)), []).append(p)
    chosen = list(sidebar)
    while len(chosen) < 70 and any(by_root.values()):
        for r in ROOTS:
            if by_root.get(r) and len(chosen) < 70:
                chosen.append(by_root[r].pop(0))
    with open(LIST, "w") as f:
        f.write("# Pages for bench/real_pages.py, chosen by its select step from Debian's documentation:\n"
                "# short = one sheet under 90% of A4's height (the PDF's window is A4's shape at 1024 px wide);\n"
                "# edge = 90% to 115% of one A4 sheet; long = three sheets or more.\n")
        for kind, paths in (("short", chosen), ("edge", edge[:7]), ("long", long[:7])):
            for p in paths:
                f.write(f"{kind} {p}\n")
    print(f"{len(chosen)} short, {len(edge[:7])} edge, {len(long[:7])} long written to {LIST}")


def load(folder):
    with open(os.path.join(folder, "results.json")) as f:
        return json.load(f)["items"]


def measured(folder, path, fmt, rec):
    """A conversion's measurement (ms, of which the screenshot's ms), as recorded, or read from
    its log for results recorded before the measurement was."""
    if "measure_ms" in rec:
        return rec["measure_ms"], rec.get("measure_shot_ms")
    try:
        with open(out_base(folder, path, fmt) + ".log", errors="replace") as f:
            return measurement(f.read())
    except OSError:
        return None, None


def compare_measurements(args, a, b):
    """Each side's median measurement over the conversions measured on both, and every one
    whose measurement after is slower than 1.5 x before + 50 ms."""
    pairs, only = {"pdf": [], "png": []}, {"pdf": [0, 0], "png": [0, 0]}
    for path in sorted(set(a) & set(b)):
        for fmt in ("pdf", "png"):
            x, y = a[path].get(fmt), b[path].get(fmt)
            if not x or not y or not x["ok"] or not y["ok"]:
                continue
            (mx, sx), (my, sy) = measured(args.before, path, fmt, x), measured(args.after, path, fmt, y)
            if mx is not None and my is not None:
                pairs[fmt].append((path, mx, sx or 0, my, sy or 0))
            elif mx is not None or my is not None:
                only[fmt][0 if mx is not None else 1] += 1
    slow = []
    for fmt in ("pdf", "png"):
        p = pairs[fmt]
        if not p:
            print(f"== measurement, {fmt}: no conversion measured on both sides")
            continue
        note = ""
        if fmt == "png":
            # Where the PNG is shot inside the measurement, its time counts there.
            note = (f"; the screenshot inside it, medians {statistics.median(r[2] for r in p):.0f} -> "
                    f"{statistics.median(r[4] for r in p):.0f} ms (in {sum(r[2] > 0 for r in p)} -> "
                    f"{sum(r[4] > 0 for r in p)} conversions)")
        print(f"== measurement, {fmt}: median before {statistics.median(r[1] for r in p):.0f} ms, after "
              f"{statistics.median(r[3] for r in p):.0f} ms over {len(p)} conversions measured on both sides "
              f"(measured only before: {only[fmt][0]}, only after: {only[fmt][1]}){note}")
        slow += [(fmt,) + r for r in p if r[3] > 1.5 * r[1] + 50]
    print(f"== measurement after slower than 1.5 x before + 50 ms: {len(slow)}")
    for fmt, path, mx, sx, my, sy in sorted(slow, key=lambda r: r[4] - r[2], reverse=True):
        shots = ""
        if sx or sy:
            within = my - sy <= 1.5 * (mx - sx) + 50
            shots = f" (screenshot {sx} -> {sy} ms{'; within the bound without it' if within else ''})"
        print(f"  {fmt} {path}: {mx} -> {my} ms, x{my / max(1, mx):.2f}{shots}")


def cmd_compare(args):
    a, b = load(args.before), load(args.after)
    lines = {"sheets": [], "words": [], "png": [], "failures": []}
    ratios = {"pdf": [], "png": []}
    for path in sorted(set(a) | set(b)):
        for fmt in ("pdf", "png"):
            x, y = a.get(path, {}).get(fmt), b.get(path, {}).get(fmt)
            if not x or not y:
                lines["failures"].append(f"{fmt} {path}: only in {'after' if y else 'before'}")
                continue
            if not x["ok"] or not y["ok"]:
                state = lambda r: "ok" if r["ok"] else ("timeout" if r["timeout"] else f"exit {r['exit']}")
                lines["failures"].append(f"{fmt} {path}: {state(x)} -> {state(y)}")
                continue
            ratios[fmt].append(y["ms"] / max(1, x["ms"]))
            if fmt == "pdf":
                if x["sheets"] != y["sheets"] or x["heights"] != y["heights"]:
                    lines["sheets"].append(f"{path}: {x['sheets']} sheet(s) {fmt_h(x['heights'])} -> "
                                           f"{y['sheets']} {fmt_h(y['heights'])} (content px {x.get('content_px')} -> "
                                           f"{y.get('content_px')})")
                lost, gained = set(x["words"]) - set(y["words"]), set(y["words"]) - set(x["words"])
                if lost or gained:
                    lines["words"].append(f"{path}: lost {len(lost)} {short_list(lost)}, gained {len(gained)} "
                                          f"{short_list(gained)}")
            else:
                if (x["width"], x["height"]) != (y["width"], y["height"]):
                    lines["png"].append(f"{path}: {x['width']}x{x['height']} -> {y['width']}x{y['height']}")
                elif x["pixels"] != y["pixels"]:
                    lines["png"].append(f"{path}: same size {x['width']}x{x['height']}, other pixels")
    titles = {"sheets": "PDF sheet count or height changed", "words": "PDF words lost or gained",
              "png": "PNG size or pixels changed", "failures": "failures, before -> after"}
    for key, title in titles.items():
        print(f"== {title}: {len(lines[key])}")
        for line in lines[key]:
            print("  " + line)
    for fmt in ("pdf", "png"):
        r = ratios[fmt]
        if r:
            q = statistics.quantiles(r, n=10) if len(r) > 1 else [r[0]] * 9
            print(f"== time after/before, {fmt}: median {statistics.median(r):.2f} over {len(r)} conversions "
                  f"(10th percentile {q[0]:.2f}, 90th {q[-1]:.2f})")
    worst = sorted(((y["ms"] / max(1, x["ms"]), fmt, p) for p in set(a) & set(b) for fmt in ("pdf", "png")
                    for x, y in [(a[p].get(fmt), b[p].get(fmt))] if x and y and x["ok"] and y["ok"]), reverse=True)
    print("== slowest relative to before: " + ", ".join(f"{fmt} {os.path.basename(p)} x{r:.2f}" for r, fmt, p in worst[:5]))
    compare_measurements(args, a, b)


def fmt_h(heights):
    return "[" + ", ".join(f"{h:g}" for h in heights[:4]) + (", ..." if len(heights) > 4 else "") + "]"


def short_list(words, n=8):
    w = sorted(words)
    return ("(" + " ".join(w[:n]) + (" ..." if len(w) > n else "") + ")") if w else ""


def cmd_alternate(args):
    programs = {"a": os.path.abspath(args.a), "b": os.path.abspath(args.b)}
    items = read_list()
    taken = {}
    for r in range(args.rounds):
        for item in items:
            for name, program in programs.items():
                rec = convert(program, item, args.format, os.path.join(args.scratch, name))
                if rec.get("measure_ms") is not None:
                    taken.setdefault((item[1], name), []).append(rec["measure_ms"])
        print(f"round {r + 1} of {args.rounds} done", flush=True)
    rows = []
    for kind, path in items:
        a, b = taken.get((path, "a")), taken.get((path, "b"))
        if not a or not b:
            print(f"  {path}: not measured by both")
            continue
        rows.append((kind, path, statistics.median(a), statistics.median(b)))
        print(f"  {rows[-1][2]:7.1f} {rows[-1][3]:7.1f}  {path}")
    print(f"median measurement ({args.format}), A -> B, of each item's median; and of B - A:")
    for label, group in [("strings", [r for r in rows if r[0] == "string"]),
                         ("pages", [r for r in rows if r[0] != "string"]), ("all", rows)]:
        if group:
            diffs = [r[3] - r[2] for r in group]
            print(f"  {label}: {statistics.median(r[2] for r in group):.1f} -> "
                  f"{statistics.median(r[3] for r in group):.1f} ms over {len(group)} items; difference median "
                  f"{statistics.median(diffs):+.1f}, mean {sum(diffs) / len(diffs):+.1f} ms")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("install")
    s = sub.add_parser("select")
    s.add_argument("program")
    s.add_argument("--scratch", default="/tmp/vtrx_real_pages_select")
    s.add_argument("-j", "--jobs", type=int, default=2)
    r = sub.add_parser("run")
    r.add_argument("program")
    r.add_argument("results")
    r.add_argument("-j", "--jobs", type=int, default=2)
    c = sub.add_parser("compare")
    c.add_argument("before")
    c.add_argument("after")
    t = sub.add_parser("alternate")
    t.add_argument("a")
    t.add_argument("b")
    t.add_argument("--rounds", type=int, default=3)
    t.add_argument("--format", choices=["pdf", "png"], default="pdf")
    t.add_argument("--scratch", default="/tmp/vtrx_real_pages_alternate")
    args = ap.parse_args()
    {"install": lambda a: install(), "select": cmd_select, "run": cmd_run, "compare": cmd_compare,
     "alternate": cmd_alternate}[args.cmd](args)


if __name__ == "__main__":
    main()
