#!/usr/bin/env python3
"""Prints the link annotations of a Chromium-printed PDF as JSON lines, for the capture tests.

Each line: {"page": n (from 1), "uri": text or null, "dest": name or null,
"rect": [x0, y0, x1, y1] (points, PDF space: y from the page bottom)}.
Reads plain (uncompressed) objects, which is how Chromium writes pages and
annotations; standard library only.
"""
import json
import re
import sys


def main():
    data = open(sys.argv[1], "rb").read().decode("latin-1")
    objects = {int(m.group(1)): m.group(2)
               for m in re.finditer(r"(\d+) 0 obj\s*(.*?)\s*endobj", data, re.S)}
    kids = []
    for body in objects.values():
        m = re.search(r"/Type /Pages\b.*?/Kids \[([^\]]*)\]", body, re.S)
        if m and "/Parent" not in body:
            kids = [int(k) for k in re.findall(r"(\d+) 0 R", m.group(1))]

    def leaves(num):
        body = objects.get(num, "")
        m = re.search(r"/Kids \[([^\]]*)\]", body)
        if m and "/Type /Pages" in body:
            return [p for k in re.findall(r"(\d+) 0 R", m.group(1)) for p in leaves(int(k))]
        return [num]

    pages = [p for k in kids for p in leaves(k)]
    for index, num in enumerate(pages, 1):
        m = re.search(r"/Annots \[([^\]]*)\]", objects.get(num, ""))
        for ref in re.findall(r"(\d+) 0 R", m.group(1)) if m else []:
            body = objects.get(int(ref), "")
            rect = re.search(r"/Rect \[([^\]]*)\]", body)
            uri = re.search(r"/URI \((.*?)\)>>", body, re.S)
            dest = re.search(r"/Dest /(\S+?)>>", body)
            print(json.dumps({"page": index,
                              "uri": uri.group(1) if uri else None,
                              "dest": dest.group(1) if dest else None,
                              "rect": [float(v) for v in rect.group(1).split()] if rect else []}))


if __name__ == "__main__":
    main()
