#!/usr/bin/env python3
"""Writes the 24 piece images of app/assets/pieces as SVG.

Both sets share one drawing of each piece on a 100 x 100 canvas (base line at y = 90):
  classic  (w_*, b_*)    filled bodies with a soft top-to-bottom shade and a fine contour
  outline  (w2_*, b2_*)  flat bodies with a heavy contour; the black pieces carry a light
                         line on both sides of the contour so they stand out on dark squares

A drawing is a list of layers painted in order: "body" shapes are filled and contoured,
"line" shapes are open strokes for inner details, "dot" shapes are small filled details.

Usage: tools/pieces/make_pieces.py [output folder]   (default: app/assets/pieces)
"""

import sys
from pathlib import Path

# Shared parts ------------------------------------------------------------------------------

BASE = "M 19 90 C 19 84 22 81 27 81 L 73 81 C 78 81 81 84 81 90 Z"


def plinth(top, half_width, waist):
    """A flared foot from y = top down to the base, `waist` half-wide at the top."""
    return (f"M {50 - waist} {top} C {50 - waist} 74 {50 - half_width + 2} 78 {50 - half_width} 81 "
            f"L {50 + half_width} 81 C {50 + half_width - 2} 78 {50 + waist} 74 {50 + waist} {top} Z")


def band(y, half_width, height):
    """A rounded horizontal band centred on x = 50."""
    r = height / 2
    x0, x1 = 50 - half_width, 50 + half_width
    return (f"M {x0 + r} {y} L {x1 - r} {y} A {r} {r} 0 0 1 {x1 - r} {y + height} "
            f"L {x0 + r} {y + height} A {r} {r} 0 0 1 {x0 + r} {y} Z")


def circle(cx, cy, r):
    return f"M {cx - r} {cy} A {r} {r} 0 1 0 {cx + r} {cy} A {r} {r} 0 1 0 {cx - r} {cy} Z"


# The pieces --------------------------------------------------------------------------------

PIECES = {
    "pawn": [
        ("body", BASE),
        ("body", "M 40 50 C 40 62 33 71 27 81 L 73 81 C 67 71 60 62 60 50 Z"),
        ("body", band(45, 16, 7)),
        ("body", circle(50, 32, 12.5)),
    ],
    "rook": [
        ("body", BASE),
        ("body", "M 33 40 L 31 75 L 69 75 L 67 40 Z"),
        ("body", band(73, 23, 8)),
        ("body", band(36, 21, 7)),
        ("body", "M 27 13 L 36 13 L 36 20 L 45 20 L 45 13 L 55 13 L 55 20 L 64 20 L 64 13 "
                 "L 73 13 L 73 31 C 73 35 71 38 67 38 L 33 38 C 29 38 27 35 27 31 Z"),
        ("line", "M 32 31 L 68 31"),
    ],
    "bishop": [
        ("body", BASE),
        ("body", plinth(66, 24, 10)),
        ("body", band(62, 16, 7)),
        ("body", "M 50 21 C 62 29 70 39 69 49 C 68 58 60 63 50 63 C 40 63 32 58 31 49 "
                 "C 30 39 38 29 50 21 Z"),
        ("body", circle(50, 16, 5.5)),
        ("line", "M 50 37 L 50 51 M 43 44 L 57 44"),
    ],
    "knight": [
        ("body", BASE),
        ("body", "M 30 81 C 31 70 37 62 45 56 C 40 58 35 60 29 60 C 22 60 17 56 18 50 "
                 "C 19 45 27 37 35 30 C 39 25 43 20 47 17 L 49 8 L 56 14 "
                 "C 69 18 78 31 78 48 C 78 62 75 72 73 81 Z"),
        ("line", "M 60 20 C 68 27 72 37 72 49"),
        ("dot", circle(42, 30, 3)),
        ("dot", circle(24, 51, 2)),
    ],
    "queen": [
        ("body", BASE),
        ("body", plinth(68, 26, 17)),
        ("body", band(63, 21, 7)),
        ("body", "M 29 64 L 19 31 L 35 46 L 35 24 L 45 42 L 50 20 L 55 42 L 65 24 L 65 46 "
                 "L 81 31 L 71 64 Z"),
        ("body", circle(19, 28, 5)),
        ("body", circle(35, 21, 5)),
        ("body", circle(50, 16.5, 5)),
        ("body", circle(65, 21, 5)),
        ("body", circle(81, 28, 5)),
    ],
    "king": [
        ("body", BASE),
        ("body", plinth(68, 26, 17)),
        ("body", band(63, 21, 7)),
        ("body", "M 50 44 C 46 30 23 28 21 43 C 20 52 27 58 30 64 L 70 64 C 73 58 80 52 79 43 "
                 "C 77 28 54 30 50 44 Z"),
        ("body", "M 50 47 C 45 41 43 37 43 33 C 43 27 57 27 57 33 C 57 37 55 41 50 47 Z"),
        ("body", "M 47 5 L 53 5 L 53 10 L 58 10 L 58 16 L 53 16 L 53 26 L 47 26 "
                 "L 47 16 L 42 16 L 42 10 L 47 10 Z"),
        ("line", "M 30 56 C 40 52 60 52 70 56"),
    ],
}

# Styles ------------------------------------------------------------------------------------

STYLES = {
    # prefix: (body fill, shade end or None, contour, contour width, detail colour, detail width,
    #          halo colour or None, halo width)
    "w": ("#FFFFFF", "#E3DCCD", "#1B1916", 3.0, "#1B1916", 2.1, None, 0),
    "b": ("#3B3733", "#141211", "#0B0A09", 3.0, "#E6DFD2", 2.1, None, 0),
    "w2": ("#FFFFFF", None, "#151515", 4.0, "#151515", 2.6, None, 0),
    "b2": ("#1C1C1C", None, "#1C1C1C", 4.0, "#F2EFE8", 2.4, "#F2EFE8", 7.0),
}


def svg(prefix, layers):
    fill, shade, contour, width, detail, detail_width, halo, halo_width = STYLES[prefix]
    out = ['<svg xmlns="http://www.w3.org/2000/svg" version="1.1" viewBox="0 0 100 100" '
           'width="100" height="100">']
    body_fill = fill
    if shade:
        out.append('<defs><linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">'
                   f'<stop offset="0" stop-color="{fill}"/>'
                   f'<stop offset="1" stop-color="{shade}"/></linearGradient></defs>')
        body_fill = "url(#shade)"
    join = 'stroke-linejoin="round" stroke-linecap="round"'
    for kind, d in layers:
        if kind == "body":
            if halo:
                out.append(f'<path d="{d}" fill="none" stroke="{halo}" '
                           f'stroke-width="{halo_width}" {join}/>')
            out.append(f'<path d="{d}" fill="{body_fill}" stroke="{contour}" '
                       f'stroke-width="{width}" {join}/>')
        elif kind == "line":
            out.append(f'<path d="{d}" fill="none" stroke="{detail}" '
                       f'stroke-width="{detail_width}" {join}/>')
        else:
            out.append(f'<path d="{d}" fill="{detail}" stroke="none"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    root = Path(__file__).resolve().parents[2]
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else root / "app" / "assets" / "pieces"
    folder.mkdir(parents=True, exist_ok=True)
    for prefix in STYLES:
        for name, layers in PIECES.items():
            (folder / f"{prefix}_{name}.svg").write_text(svg(prefix, layers), encoding="utf-8")


if __name__ == "__main__":
    main()
