#!/usr/bin/env python3
"""Tells how far boxes of one PNG differ from the same boxes of another, for the capture tests.

Usage: png_compare.py FILE OTHER [X,Y,W,H ...], a negative Y counting from each image's bottom
Output: "W H OW OH" (the two sizes) on the first line, then per box "X Y W H D", D the distance
between the colours the box holds in each image, from 0 (the same mix) to 1 (none alike), or
"X Y W H none" where the box is not wholly in both. No box: the whole of each image, once.

The distance is half the summed difference of the two colour histograms (each channel in 8
steps): text moved by a pixel or drawn a little otherwise keeps it near 0, a box drawn over the
place (a bar, another colour) brings it near 1.
"""
import sys

from png_pixels import read_png


def histogram(image, x, y, w, h):
    width, height, bpp, rows = image
    if y < 0:
        y += height
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > width or y + h > height:
        return None
    counts = {}
    for row in rows[y:y + h]:
        for i in range(x * bpp, (x + w) * bpp, bpp):
            key = (row[i] >> 5, row[i + 1] >> 5, row[i + 2] >> 5)
            counts[key] = counts.get(key, 0) + 1
    return counts


def distance(a, b, n):
    return sum(abs(a.get(k, 0) - b.get(k, 0)) for k in set(a) | set(b)) / (2.0 * n)


def main():
    first, second = read_png(sys.argv[1]), read_png(sys.argv[2])
    print(first[0], first[1], second[0], second[1])
    boxes = [tuple(map(int, box.split(","))) for box in sys.argv[3:]]
    if not boxes and first[:2] == second[:2]:
        boxes = [(0, 0, first[0], first[1])]
    for x, y, w, h in boxes:
        a, b = histogram(first, x, y, w, h), histogram(second, x, y, w, h)
        print(x, y, w, h, "none" if a is None or b is None else "%.3f" % distance(a, b, w * h))


if __name__ == "__main__":
    main()
