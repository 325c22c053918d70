#!/usr/bin/env python3
"""Draws the program's icon artwork into src/images and writes src/res_images.qrc.

All drawings are simple geometric shapes of our own. The SVGs are written as text;
the spinner GIF and the two context-menu mock-ups are drawn with ImageMagick 6
(convert-im6.q16). Run from anywhere: python3 scripts/make-icons.py
"""
import math
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "src", "images")

LIGHT_INK = "#222425"
DARK_INK = "#FFFFFF"
BRAND = "#005FB8"
BRAND_DARK = "#7DCAFA"
LOGO_GLYPH = "#F3F9FE"
WARN = "#E76F51"

THEMED = ["taskSuccess", "home", "favorites", "image", "audio", "video", "book", "pdf",
          "tool", "settings", "search", "clear", "cover", "config", "output", "success",
          "menu", "add", "arrowUp", "arrowDown", "checkbox", "checkboxOn",
          "checkboxPartial", "radiobox", "radioboxOn", "append", "delete", "up", "down"]


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{body}</svg>\n')


def f(d, c, evenodd=False):
    rule = ' fill-rule="evenodd"' if evenodd else ""
    return f'  <path d="{d}" fill="{c}"{rule}/>\n'


def ring(cx, cy, r_out, r_in):
    """Annulus path (use with evenodd)."""
    def circ(r):
        return (f"M{cx - r},{cy} a{r},{r} 0 1,0 {2 * r},0 a{r},{r} 0 1,0 {-2 * r},0 Z ")
    return circ(r_out) + circ(r_in)


def disc(cx, cy, r):
    return f"M{cx - r},{cy} a{r},{r} 0 1,0 {2 * r},0 a{r},{r} 0 1,0 {-2 * r},0 Z "


def rrect(x, y, w, h, r):
    return (f"M{x + r},{y} H{x + w - r} Q{x + w},{y} {x + w},{y + r} V{y + h - r} "
            f"Q{x + w},{y + h} {x + w - r},{y + h} H{x + r} Q{x},{y + h} {x},{y + h - r} "
            f"V{y + r} Q{x},{y} {x + r},{y} Z ")


def rect(x, y, w, h):
    return f"M{x},{y} h{w} v{h} h{-w} Z "


def poly(points):
    return "M" + " L".join(f"{x:.2f},{y:.2f}" for x, y in points) + " Z "


def rotated_bar(cx, cy, length, width, angle_deg):
    a = math.radians(angle_deg)
    dx, dy = math.cos(a) * length / 2, math.sin(a) * length / 2
    nx, ny = -math.sin(a) * width / 2, math.cos(a) * width / 2
    return poly([(cx - dx + nx, cy - dy + ny), (cx + dx + nx, cy + dy + ny),
                 (cx + dx - nx, cy + dy - ny), (cx - dx - nx, cy - dy - ny)])


def check_mark(cx, cy, s):
    """A tick as one polygon, about 2*s wide, centred on (cx, cy)."""
    pts = [(-1.0, 0.0), (-0.62, -0.38), (-0.3, -0.06), (0.62, -0.98), (1.0, -0.6), (-0.3, 0.7)]
    return poly([(cx + x * s, cy + y * s + 0.15 * s) for x, y in pts])


def star_points(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        r = r_out if i % 2 == 0 else r_in
        a = math.radians(-90 + i * 36)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def cross(cx, cy, half, thick, angle_deg=0.0):
    """A plus sign as one outline (so even-odd cut-outs stay clean), turned by angle."""
    t = thick / 2
    pts = [(-t, -half), (t, -half), (t, -t), (half, -t), (half, t), (t, t), (t, half), (-t, half),
           (-t, t), (-half, t), (-half, -t), (-t, -t)]
    a = math.radians(angle_deg)
    ca, sa = math.cos(a), math.sin(a)
    return poly([(cx + x * ca - y * sa, cy + x * sa + y * ca) for x, y in pts])


def gear(cx, cy):
    """Eight teeth round one outline, with a round hole."""
    pts = []
    teeth = 8
    for i in range(teeth):
        base = 360 / teeth * i
        for da, r in ((-14, 21), (-9, 28), (9, 28), (14, 21)):
            a = math.radians(base + da)
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return poly(pts) + disc(cx, cy, 9)


# Glyphs shared by the theme icons and the edition logos, in a 64 x 64 box.
def glyph_image(c):
    return (f(rrect(6, 12, 52, 40, 5) + rrect(11, 17, 42, 30, 2), c, True)
            + f(poly([(13, 45), (26, 28), (35, 39), (41, 33), (51, 45)]), c)
            + f(disc(43, 24, 4), c))


def glyph_audio(c):
    return f(disc(20, 48, 8) + disc(46, 42, 8) + rect(24, 14, 5, 34) + rect(50, 8, 5, 34)
             + poly([(24, 14), (55, 8), (55, 16), (24, 22)]), c)


def glyph_video(c):
    return f(rrect(6, 18, 38, 28, 5) + poly([(46, 28), (58, 20), (58, 44), (46, 36)]), c)


def glyph_book(c):
    return f(poly([(6, 14), (29, 18), (29, 54), (6, 50)]) + poly([(35, 18), (58, 14), (58, 50), (35, 54)]), c)


def glyph_pdf(c):
    doc = poly([(14, 6), (40, 6), (52, 18), (52, 58), (14, 58)])
    inner = poly([(19, 11), (37, 11), (47, 21), (47, 53), (19, 53)])
    return (f(doc + inner, c, True) + f(poly([(38, 6), (52, 20), (38, 20)]), c)
            + f(rect(24, 30, 18, 4) + rect(24, 38, 18, 4) + rect(24, 46, 12, 4), c))


def glyph_tool(c):
    # a wrench: a round head with an open slot towards the top right, and a handle
    cx, cy, r, half = 42, 22, 14, 5.0
    gap = math.degrees(math.asin(half / r))
    pts = []
    for k in range(0, 33):
        a = math.radians(-45 + gap + (360 - 2 * gap) * k / 32)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    d = math.radians(-45)
    nx, ny = -math.sin(d), math.cos(d)
    depth = 3.0
    pts.append((cx + depth * math.cos(d) - half * nx, cy + depth * math.sin(d) - half * ny))
    pts.append((cx + depth * math.cos(d) + half * nx, cy + depth * math.sin(d) + half * ny))
    return f(poly(pts), c) + f(rotated_bar(23, 41, 34, 10, 135), c)


def glyph_grid(c):
    return f(rrect(8, 8, 21, 21, 4) + rrect(35, 8, 21, 21, 4) + rrect(8, 35, 21, 21, 4)
             + rrect(35, 35, 21, 21, 4), c)


def themed_icon(name, ink, brand):
    if name == "taskSuccess":
        return svg(64, 64, f(ring(32, 32, 28, 23), brand, True) + f(check_mark(32, 32, 15), brand))
    if name == "home":
        return svg(64, 64, f(poly([(32, 6), (60, 32), (53, 32), (53, 58), (11, 58), (11, 32), (4, 32)])
                             + rect(26, 38, 12, 20), ink, True))
    if name == "favorites":
        pts = " ".join(f"{x:.2f},{y:.2f}" for x, y in star_points(32, 34, 27, 11))
        return svg(64, 64, f'  <polygon points="{pts}" fill="none" stroke="{ink}" '
                           f'stroke-width="4" stroke-linejoin="round"/>\n')
    if name == "image":
        return svg(64, 64, glyph_image(ink))
    if name == "audio":
        return svg(64, 64, glyph_audio(ink))
    if name == "video":
        return svg(64, 64, glyph_video(ink))
    if name == "book":
        return svg(64, 64, glyph_book(ink))
    if name == "pdf":
        return svg(64, 64, glyph_pdf(ink))
    if name == "tool":
        return svg(64, 64, glyph_tool(ink))
    if name == "settings":
        return svg(64, 64, f(gear(32, 32), ink, True))
    if name == "search":
        return svg(64, 64, f(ring(26, 26, 19, 13), ink, True) + f(rotated_bar(47, 47, 22, 8, 45), ink))
    if name == "clear":
        return svg(64, 64, f(rotated_bar(32, 32, 46, 6, 45), ink) + f(rotated_bar(32, 32, 46, 6, -45), ink))
    if name == "cover":
        return svg(64, 78, f(rrect(4, 4, 56, 70, 5) + rrect(9, 9, 46, 60, 2), ink, True)
                   + f(poly([(14, 58), (27, 38), (36, 50), (42, 43), (50, 58)]), ink)
                   + f(disc(43, 25, 5), ink))
    if name == "config":
        return svg(64, 64, f(rect(8, 14, 48, 4) + rect(8, 30, 48, 4) + rect(8, 46, 48, 4)
                             + disc(20, 16, 6) + disc(42, 32, 6) + disc(28, 48, 6), ink))
    if name == "output":
        return svg(64, 64, f(poly([(6, 14), (24, 14), (30, 20), (58, 20), (58, 52), (6, 52)])
                             + poly([(11, 26), (53, 26), (53, 47), (11, 47)]), ink, True))
    if name == "success":
        return svg(64, 64, f(disc(32, 32, 28) + check_mark(32, 32, 15), ink, True))
    if name == "menu":
        return svg(48, 48, f(disc(24, 10, 4.5) + disc(24, 24, 4.5) + disc(24, 38, 4.5), ink))
    if name == "add":
        return svg(64, 64, f(ring(32, 32, 28, 24), ink, True) + f(cross(32, 32, 16, 4), ink))
    if name == "arrowUp":
        return svg(64, 64, f(poly([(32, 16), (56, 40), (49, 47), (32, 30), (15, 47), (8, 40)]), ink))
    if name == "arrowDown":
        return svg(64, 64, f(poly([(32, 48), (56, 24), (49, 17), (32, 34), (15, 17), (8, 24)]), ink))
    if name == "checkbox":
        return svg(64, 64, f(rrect(6, 6, 52, 52, 8) + rrect(11, 11, 42, 42, 5), ink, True))
    if name == "checkboxOn":
        return svg(64, 64, f(rrect(6, 6, 52, 52, 8) + check_mark(32, 32, 16), ink, True))
    if name == "checkboxPartial":
        c = "#000000" if ink == LIGHT_INK else ink
        return svg(64, 64, f(rrect(6, 6, 52, 52, 8) + rrect(11, 11, 42, 42, 5), c, True)
                   + f(rrect(18, 28, 28, 8, 2), c))
    if name == "radiobox":
        return svg(64, 64, f(ring(32, 32, 26, 21), ink, True))
    if name == "radioboxOn":
        return svg(64, 64, f(ring(32, 32, 26, 21), ink, True) + f(disc(32, 32, 13), ink))
    if name == "append":
        return svg(64, 64, f(disc(32, 32, 26) + cross(32, 32, 14, 6), ink, True))
    if name == "delete":
        return svg(64, 64, f(disc(32, 32, 26) + rect(18, 29, 28, 6), ink, True))
    if name == "up":
        return svg(64, 64, f(poly([(32, 8), (54, 30), (40, 30), (40, 56), (24, 56), (24, 30), (10, 30)]), ink))
    if name == "down":
        return svg(64, 64, f(poly([(32, 56), (54, 34), (40, 34), (40, 8), (24, 8), (24, 34), (10, 34)]), ink))
    raise KeyError(name)


def logo(glyph):
    return svg(84, 84, f(rrect(0, 0, 84, 84, 10), BRAND)
               + '  <g transform="translate(14,14) scale(0.875)">\n' + glyph(LOGO_GLYPH) + '  </g>\n')


ROOT_SVGS = {
    "quilloUltra.svg": lambda: logo(glyph_grid),
    "quilloImage.svg": lambda: logo(glyph_image),
    "quilloAudio.svg": lambda: logo(glyph_audio),
    "quilloVideo.svg": lambda: logo(glyph_video),
    "quilloBook.svg": lambda: logo(glyph_book),
    "quilloPDF.svg": lambda: logo(glyph_pdf),
    "quilloTool.svg": lambda: logo(glyph_tool),
    "update.svg": lambda: svg(64, 64, f(disc(32, 32, 28)
                                        + poly([(32, 12), (48, 30), (38, 30), (38, 50), (26, 50), (26, 30), (16, 30)]),
                                        WARN, True)),
    "star.svg": lambda: svg(64, 64, '  <polygon points="%s" fill="none" stroke="%s" stroke-width="4" '
                                    'stroke-linejoin="round"/>\n'
                            % (" ".join(f"{x:.2f},{y:.2f}" for x, y in star_points(32, 34, 27, 11)), WARN)),
    "starFavorites.svg": lambda: svg(64, 64, f(poly(star_points(32, 34, 29, 12)), WARN)),
    "remove.svg": lambda: svg(64, 64, f(disc(32, 32, 26) + cross(32, 32, 15, 6, 45), WARN, True)),
    "fail.svg": lambda: svg(64, 64, f(disc(32, 32, 28) + rrect(29, 14, 6, 24, 3) + disc(32, 46, 3.5), WARN, True)),
    "clean.svg": lambda: svg(64, 64, f(rect(10, 12, 44, 6) + rect(26, 6, 12, 6)
                                       + poly([(14, 22), (50, 22), (46, 58), (18, 58)])
                                       + rect(24, 28, 4, 24) + rect(36, 28, 4, 24), WARN, True)),
}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as fh:
        fh.write(text)


def im(*args):
    tool = shutil.which("convert-im6.q16") or shutil.which("convert")
    if not tool:
        sys.exit("ImageMagick (convert-im6.q16) is needed")
    subprocess.run([tool, *args], check=True)


def make_spinner(path):
    """Nine frames of twelve dots, the bright one moving round; loops, no delay."""
    frames = []
    tmp = os.path.join(OUT, ".spin")
    os.makedirs(tmp, exist_ok=True)
    for k in range(9):
        draw = []
        for i in range(9):
            a = math.radians(-90 + i * 40)
            x, y = 32 + 22 * math.cos(a), 32 + 22 * math.sin(a)
            age = (k - i) % 9
            shade = ["#005FB8", "#2A7BC6", "#5597D4", "#7FB3E2", "#A9CFF0",
                     "#C9E1F6", "#C9E1F6", "#C9E1F6", "#C9E1F6"][age]
            r = 6 if age == 0 else 5
            draw += ["-fill", shade, "-draw", f"circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}"]
        frame = os.path.join(tmp, f"f{k}.png")
        im("-size", "64x64", "xc:none", *draw, frame)
        frames.append(frame)
    im("-dispose", "Background", "-delay", "0", *frames, "-loop", "0", path)
    shutil.rmtree(tmp)


def menu_mockup(path, w, h, rows, rounded):
    """A neutral picture of a context menu: a light panel, grey bars as entries, separators."""
    panel = f"roundrectangle 4,4 {w - 5},{h - 5} 8,8" if rounded else f"rectangle 4,4 {w - 5},{h - 5}"
    draw = ["-fill", "#F9F9F9", "-stroke", "#C8C8C8", "-draw", panel, "-stroke", "none"]
    y = 16
    for kind, width in rows:
        if kind == "sep":
            draw += ["-fill", "#D9D9D9", "-draw", f"rectangle 14,{y + 4} {w - 15},{y + 4}"]
            y += 10
            continue
        draw += ["-fill", "#7A7A7A", "-draw", f"rectangle 16,{y + 5} {30},{y + 17}",
                 "-fill", "#B4B4B4", "-draw", f"rectangle 40,{y + 8} {40 + width},{y + 14}"]
        if kind == "sub":
            draw += ["-fill", "#7A7A7A", "-draw",
                     f"polygon {w - 24},{y + 6} {w - 18},{y + 11} {w - 24},{y + 16}"]
        y += 26 if rounded else 22
    im("-size", f"{w}x{h}", "xc:white", *draw, "-alpha", "off", "-type", "TrueColor",
       "-define", "png:color-type=2", "-define", "png:bit-depth=8", path)


def main():
    for theme, ink, brand in (("light", LIGHT_INK, BRAND), ("dark", DARK_INK, BRAND_DARK)):
        for name in THEMED:
            write(os.path.join(OUT, theme, name + ".svg"), themed_icon(name, ink, brand))
    for name, make in ROOT_SVGS.items():
        write(os.path.join(OUT, name), make())
    make_spinner(os.path.join(OUT, "process.gif"))
    classic = [("item", 120), ("item", 90), ("sep", 0), ("sub", 110), ("item", 70), ("item", 140),
               ("sep", 0), ("item", 100), ("item", 80), ("sub", 120), ("sep", 0), ("item", 60),
               ("item", 95), ("item", 130)]
    modern = [("item", 110), ("item", 80), ("item", 130), ("sep", 0), ("item", 90), ("item", 120),
              ("sub", 70), ("item", 100), ("sep", 0), ("item", 140), ("item", 85), ("item", 115),
              ("sep", 0), ("item", 75), ("sub", 105), ("item", 95), ("item", 60)]
    menu_mockup(os.path.join(OUT, "menuClassic.png"), 291, 307, classic, False)
    menu_mockup(os.path.join(OUT, "menuModern.png"), 266, 447, modern, True)

    entries = []
    for theme in ("light", "dark"):
        for name in THEMED:
            entries.append((f"{theme}/{name}.svg", f"images/{theme}/{name}.svg"))
    for name in list(ROOT_SVGS)[:7] + ["process.gif"] + list(ROOT_SVGS)[7:] + ["menuClassic.png", "menuModern.png"]:
        entries.append((name, f"images/{name}"))
    lines = ["<!DOCTYPE RCC>", '<RCC version="1.0">', '  <qresource prefix="/">']
    for alias, path in entries:
        lines.append(f'    <file alias="{alias}" compression-algorithm="none">{path}</file>')
    lines += ["  </qresource>", "</RCC>", ""]
    write(os.path.join(ROOT, "src", "res_images.qrc"), "\n".join(lines))


if __name__ == "__main__":
    main()
