#!/usr/bin/python3
"""Draws the device card's pictures (and the shared close/minimise buttons) into src/resources/pic.

Every picture is drawn at eight times its widget size and scaled down, so that the edges come out
smooth at the size the card shows them. Run once after a change; the PNGs are committed.
    /usr/bin/python3 scripts/draw_card_pictures.py
"""
import os
import sys

from PIL import Image, ImageDraw

SS = 8  # supersampling factor

# The product's colours: the dark title strip, the blue of the buttons and bars, the badge colours.
DARK = (9, 7, 35, 255)
BLUE = (24, 103, 208, 255)
LIGHT_BLUE = (88, 160, 255, 255)
MASTER_RED = (202, 11, 11, 255)
SLAVE_BLUE = (11, 114, 202, 255)
WHITE = (255, 255, 255, 255)
GREY = (150, 150, 150, 255)
PALE = (236, 239, 244, 255)


def canvas(w, h):
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def finish(img, w, h, path):
    img.resize((w, h), Image.LANCZOS).save(path)


def s(v):
    return int(round(v * SS))


def draw_close(path, colour):
    # A cross of two rounded strokes, 14 x 14 (the close button is drawn as its background).
    w = h = 14
    img, d = canvas(w, h)
    m, lw = 3.2, 1.7
    d.line([(s(m), s(m)), (s(w - m), s(h - m))], fill=colour, width=s(lw))
    d.line([(s(w - m), s(m)), (s(m), s(h - m))], fill=colour, width=s(lw))
    for x, y in ((m, m), (w - m, h - m), (w - m, m), (m, h - m)):
        r = lw / 2
        d.ellipse([s(x - r), s(y - r), s(x + r), s(y + r)], fill=colour)
    finish(img, w, h, path)


def draw_minimise(path, colour):
    # One rounded bar in the lower half, 14 x 14.
    w = h = 14
    img, d = canvas(w, h)
    d.rounded_rectangle([s(2.5), s(8.6), s(11.5), s(10.4)], radius=s(0.9), fill=colour)
    finish(img, w, h, path)


def headset(d, cx, cy, r, colour, stroke):
    """A headset seen from the front: headband arc, two ear cups and a microphone boom."""
    band = [s(cx - r), s(cy - r), s(cx + r), s(cy + r)]
    d.arc(band, start=185, end=355, fill=colour, width=s(stroke))
    cup_w, cup_h = r * 0.50, r * 0.88
    for side in (-1, 1):
        x0 = cx + side * r - cup_w / 2
        d.rounded_rectangle([s(x0), s(cy - cup_h * 0.30), s(x0 + cup_w), s(cy + cup_h * 0.70)],
                            radius=s(cup_w * 0.42), fill=colour)
    # microphone boom from the left cup towards the mouth
    bx0, by0 = cx - r + cup_w * 0.1, cy + cup_h * 0.55
    bx1, by1 = cx - r * 0.18, cy + r * 0.98
    d.arc([s(bx0), s(by0 - (by1 - by0)), s(bx1 + (bx1 - bx0)), s(by1)], start=90, end=180,
          fill=colour, width=s(stroke * 0.75))
    mr = stroke * 0.95
    d.ellipse([s(bx1 - mr), s(by1 - mr), s(bx1 + mr), s(by1 + mr)], fill=colour)


def draw_headset_choice(path, fill, ring, glyph):
    # 50 x 50 round choice button: a disc with a headset in it.
    w = h = 50
    img, d = canvas(w, h)
    d.ellipse([s(1), s(1), s(49), s(49)], fill=fill, outline=ring, width=s(2))
    headset(d, 25, 25.5, 13.5, glyph, 3.0)
    finish(img, w, h, path)


def draw_success(path):
    # 66 x 66: a blue disc with a white tick.
    w = h = 66
    img, d = canvas(w, h)
    d.ellipse([s(2), s(2), s(64), s(64)], fill=BLUE)
    pts = [(18.5, 34.5), (28.5, 44.0), (47.5, 23.5)]
    d.line([(s(x), s(y)) for x, y in pts], fill=WHITE, width=s(5.2), joint="curve")
    for x, y in (pts[0], pts[-1]):
        d.ellipse([s(x - 2.6), s(y - 2.6), s(x + 2.6), s(y + 2.6)], fill=WHITE)
    finish(img, w, h, path)


def draw_maker_logo(path):
    # 23 x 23 maker's mark on the dark strip: a white ring around a blue headset.
    w = h = 23
    img, d = canvas(w, h)
    d.ellipse([s(0.8), s(0.8), s(22.2), s(22.2)], outline=WHITE, width=s(1.6))
    d.ellipse([s(3.4), s(3.4), s(19.6), s(19.6)], fill=BLUE)
    headset(d, 11.5, 11.8, 5.6, WHITE, 1.35)
    finish(img, w, h, path)


def draw_brand_logo(path):
    # 36 x 23 brand mark on the dark strip: a "K" beside three rising sound bars.
    w, h = 36, 23
    img, d = canvas(w, h)
    lw = 2.6
    d.line([(s(4), s(3.5)), (s(4), s(19.5))], fill=WHITE, width=s(lw))
    d.line([(s(13.5), s(3.5)), (s(5.2), s(11.5)), (s(13.5), s(19.5))], fill=WHITE,
           width=s(lw), joint="curve")
    for i, top in enumerate((12.5, 8.0, 3.5)):
        x = 19.5 + i * 5.2
        d.rounded_rectangle([s(x), s(top), s(x + 3.0), s(19.5)], radius=s(1.2),
                            fill=LIGHT_BLUE if i < 2 else WHITE)
    finish(img, w, h, path)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = os.path.join(root, "src", "resources", "pic")
    os.makedirs(out, exist_ok=True)
    p = lambda name: os.path.join(out, name)
    draw_close(p("关闭-白色.png"), WHITE)
    draw_close(p("关闭-蓝色.png"), LIGHT_BLUE)
    draw_minimise(p("mini2.png"), WHITE)
    draw_minimise(p("mini.png"), LIGHT_BLUE)
    draw_headset_choice(p("耳机未选中.png"), PALE, (200, 204, 212, 255), GREY)
    draw_headset_choice(p("主耳机选中.png"), MASTER_RED, MASTER_RED, WHITE)
    draw_headset_choice(p("从耳机选中.png"), SLAVE_BLUE, SLAVE_BLUE, WHITE)
    draw_success(p("成功.png"))
    draw_maker_logo(p("logo-图标-主界面.png"))
    draw_brand_logo(p("logo-图标-VESK.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
