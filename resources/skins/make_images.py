#!/usr/bin/env python3
"""Draws the images of the embedded skins and writes the two resource lists.

    python3 resources/skins/make_images.py

Every image a skin file in default/ names is drawn here (the script stops
with an error when one is missing), so the artwork can be remade or restyled
in one place; so are the manager's own pictures: the message box's icons, the
update dialog's pictures and its loading animation (a GIF, written here since
Qt reads GIF but cannot write it) and the capture tool's buttons, and core's
pictures in resources/images/ (status icons, tray logos, the default avatar,
group icons and the unread list's pictures). Only the
standard library is used: shapes are tested per sub-pixel (4 x 4 samples a
pixel) and written as 8-bit RGBA PNG files.

Resource lists:
  lookfolio.qrc  everything under default/ plus the index (the skin plug-in)
  manager.qrc    the index, the two set definitions, the three skin files the
                 manager program reads and the images these name
"""

import math
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "default")
SS = 4  # sub-samples per pixel and axis


# ---------------------------------------------------------------- raster

def rgba(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        # premultiplied floats 0..1
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, colour):
        """Paints `shape` (a Shape) with `colour`: an rgba tuple, or a
        function of the pixel row giving one."""
        x0, y0, x1, y1 = shape.box
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.width, int(math.ceil(x1)))
        y1 = min(self.height, int(math.ceil(y1)))
        step = 1.0 / SS
        offsets = [(i + 0.5) * step for i in range(SS)]
        for y in range(y0, y1):
            c = colour(y) if callable(colour) else colour
            r, g, b, a = c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3]
            for x in range(x0, x1):
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if shape.inside(x + ox, y + oy):
                            hits += 1
                if not hits:
                    continue
                k = a * hits / (SS * SS)
                p = self.pixels[y * self.width + x]
                p[0] = r * k + p[0] * (1 - k)
                p[1] = g * k + p[1] * (1 - k)
                p[2] = b * k + p[2] * (1 - k)
                p[3] = k + p[3] * (1 - k)

    def save(self, name):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(self.png())
        DRAWN.add(name)

    def save_to(self, path):
        """Writes the picture outside the skin folder: not a skin image."""
        with open(path, "wb") as f:
            f.write(self.png())

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                rows.extend(int(round(min(1.0, v) * 255)) for v in (r, g, b, a))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        png = b"\x89PNG\r\n\x1a\n"
        png += chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
        png += chunk(b"IEND", b"")
        return png


class Shape:
    def __init__(self, box, inside):
        self.box = box
        self.inside = inside

    def __or__(self, other):
        a, b = self.box, other.box
        return Shape((min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3])),
                     lambda x, y: self.inside(x, y) or other.inside(x, y))

    def __sub__(self, other):
        return Shape(self.box, lambda x, y: self.inside(x, y) and not other.inside(x, y))


def rect(x0, y0, x1, y1, radius=0.0):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        if radius <= 0:
            return True
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return Shape((x0, y0, x1, y1), inside)


def frame(x0, y0, x1, y1, radius, width):
    """The outline of a rounded rectangle, `width` pixels wide."""
    return rect(x0, y0, x1, y1, radius) - rect(x0 + width, y0 + width, x1 - width, y1 - width,
                                               max(0.0, radius - width))


def circle(cx, cy, radius):
    return Shape((cx - radius, cy - radius, cx + radius, cy + radius),
                 lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius)


def ring(cx, cy, radius, width):
    return circle(cx, cy, radius) - circle(cx, cy, radius - width)


def line(x0, y0, x1, y1, width):
    half = width / 2.0
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half * half
    return Shape((min(x0, x1) - half, min(y0, y1) - half, max(x0, x1) + half, max(y0, y1) + half),
                 inside)


def polyline(points, width):
    shape = line(*points[0], *points[1], width)
    for a, b in zip(points[1:], points[2:]):
        shape = shape | line(*a, *b, width)
    return shape


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return Shape((min(xs), min(ys), max(xs), max(ys)), inside)


def vertical_gradient(top, bottom, y0, y1):
    def colour(y):
        t = 0.0 if y1 <= y0 else max(0.0, min(1.0, (y - y0) / float(y1 - y0)))
        return tuple(top[i] + (bottom[i] - top[i]) * t for i in range(4))
    return colour


DRAWN = set()

# ---------------------------------------------------------------- palette

ACCENT = rgba("4095d4")
TEXT = rgba("333333")
BOX = {  # state: (border, fill)
    "normal": (rgba("9fb4c7"), rgba("f4f7fa")),
    "hover": (rgba("6ea6d8"), rgba("e8f2fb")),
    "pressed": (rgba("3f82bd"), rgba("d3e5f4")),
    "disabled": (rgba("cfd5da"), rgba("eeeff0")),
    "readonly": (rgba("c6cdd3"), rgba("f7f8f9")),
    "selected": (rgba("3f82bd"), rgba("ffffff")),
}
EDIT = {
    "normal": (rgba("b5c3d0"), rgba("ffffff")),
    "hover": (rgba("7fb2de"), rgba("ffffff")),
    "pressed": (rgba("4095d4"), rgba("ffffff")),
    "disabled": (rgba("d3d7db"), rgba("f2f2f2")),
    "readonly": (rgba("c6cdd3"), rgba("f7f8f9")),
}
GLYPH = {"normal": rgba("5b6d7e"), "hover": rgba("2d4f6e"), "pressed": rgba("1d3a55"),
         "disabled": rgba("b4bcc4")}
BUTTON_BG = {"normal": None, "hover": rgba("dbe7f2"), "pressed": rgba("c2d6e8")}
STATES3 = ("normal", "hover", "pressed")
STATES4 = ("normal", "hover", "pressed", "disabled")
WHITE = rgba("ffffff")
STATUS = {"online": rgba("3cb371"), "away": rgba("f0ad4e"), "busy": rgba("e05a4f"),
          "offline": rgba("a0a8b0")}


# ---------------------------------------------------------------- controls

def box_image(name, size, border, fill, radius=2.0):
    """A 1-pixel outline with a flat inside: stretched as a border image, the
    inside stays one colour whatever the widget's size."""
    w, h = size
    c = Canvas(w, h)
    c.fill(rect(0, 0, w, h, radius), border)
    c.fill(rect(1, 1, w - 1, h - 1, max(0.0, radius - 1)), fill)
    c.save(name)


def check_indicator(name, state, checked, round_):
    border, fill = BOX[state]
    c = Canvas(17, 17)
    if checked and state != "disabled":
        border, fill = {"normal": (ACCENT, ACCENT), "hover": (rgba("5aa7e0"), rgba("5aa7e0")),
                        "pressed": (rgba("2f74ad"), rgba("2f74ad"))}[state]
    if round_:
        c.fill(circle(8.5, 8.5, 7.5), border)
        c.fill(circle(8.5, 8.5, 6.5), fill if not checked or state == "disabled" else WHITE)
        if checked:
            c.fill(circle(8.5, 8.5, 3.5), fill if state != "disabled" else GLYPH["disabled"])
    else:
        c.fill(rect(1, 1, 16, 16, 2.5), border)
        c.fill(rect(2, 2, 15, 15, 1.5), fill)
        if checked:
            mark = WHITE if state != "disabled" else GLYPH["disabled"]
            c.fill(polyline([(4.5, 8.8), (7.3, 11.6), (12.6, 5.6)], 1.8), mark)
    c.save(name)


def arrow(c, direction, cx, cy, size, colour):
    s = size / 2.0
    points = {
        "up": [(cx - s, cy + s / 2), (cx + s, cy + s / 2), (cx, cy - s / 2)],
        "down": [(cx - s, cy - s / 2), (cx + s, cy - s / 2), (cx, cy + s / 2)],
        "left": [(cx + s / 2, cy - s), (cx + s / 2, cy + s), (cx - s / 2, cy)],
        "right": [(cx - s / 2, cy - s), (cx - s / 2, cy + s), (cx + s / 2, cy)],
    }[direction]
    c.fill(polygon(points), colour)


def scroll_bar(orientation):
    vertical = orientation == "vertical"
    track = {"normal": rgba("f0f3f6"), "hover": rgba("e9eef2"), "pressed": rgba("e2e8ee")}
    handle = {"normal": rgba("c3ced8"), "hover": rgba("a9b9c7"), "pressed": rgba("8fa3b5")}
    for state in STATES3:
        w, h = (15, 32) if vertical else (32, 15)
        box_image("scrollbar_%s_%s.png" % (orientation, state), (w, h), rgba("e1e7ec"),
                  track[state], 0)
        w, h = (15, 20) if vertical else (20, 15)
        c = Canvas(w, h)
        c.fill(rect(3, 1, w - 3, h - 1, 3.5) if vertical else rect(1, 3, w - 1, h - 3, 3.5),
               handle[state])
        c.save("scrollbar_%s_handle_%s.png" % (orientation, state))
        for part, direction in (("subline", "up" if vertical else "left"),
                                ("addline", "down" if vertical else "right")):
            c = Canvas(15, 15)
            if state != "normal":
                c.fill(rect(1, 1, 14, 14, 2), track["pressed"] if state == "pressed"
                       else track["hover"])
            arrow(c, direction, 7.5, 7.5, 7, handle["pressed"] if state != "normal"
                  else handle["hover"])
            c.save("scrollbar_%s_%s_%s.png" % (orientation, part, state))


def draw_controls():
    for state in STATES4:
        box_image("pushbutton_%s.png" % state, (24, 24), *BOX[state], radius=3)
    for state in ("normal", "hover", "pressed", "disabled", "readonly"):
        box_image("lineedit_%s.png" % state, (24, 24), *EDIT[state])
        box_image("combobox_%s.png" % state, (24, 24),
                  *(BOX["readonly"] if state == "readonly" else EDIT[state]))
    for state in STATES4:
        c = Canvas(27, 24)
        if state in ("hover", "pressed"):
            c.fill(rect(1, 2, 25, 22, 2), BOX[state][1])
        c.fill(rect(0, 4, 1, 20), EDIT["normal"][0])
        arrow(c, "down", 13.5, 12, 8, GLYPH[state])
        c.save("combobox_drop_down_%s.png" % state)
    for kind in ("checkbox", "radiobutton"):
        for state in STATES4:
            for checked in (True, False):
                check_indicator("%s_%s_%s.png" % (kind, "checked" if checked else "unchecked",
                                                  state), state, checked, kind == "radiobutton")
    box_image("progressbar_normal.png", (16, 8), rgba("b5c3d0"), rgba("eef2f6"), 0)
    tool = {("unchecked", "normal"): None, ("unchecked", "hover"): BOX["hover"],
            ("unchecked", "pressed"): BOX["pressed"], ("checked", "normal"): BOX["pressed"],
            ("checked", "hover"): BOX["hover"], ("checked", "pressed"): BOX["selected"]}
    for (checked, state), colours in tool.items():
        name = "toolbutton_%s_%s.png" % (checked, state)
        if colours is None:
            Canvas(24, 24).save(name)
        else:
            box_image(name, (24, 24), *colours, radius=3)
    # The menu's style sheet tiles this image and draws the frame itself: an
    # outline here would come back as a grid every 16 pixels.
    c = Canvas(16, 16)
    c.fill(rect(0, 0, 16, 16), WHITE)
    c.save("menu_background.png")
    c = Canvas(16, 16)
    c.fill(rect(0, 0, 16, 16), rgba("4a9ad6"))
    c.save("menu_item_background.png")
    c = Canvas(16, 1)
    c.fill(rect(0, 0, 16, 1), rgba("d8dee4"))
    c.save("menu_separator_background.png")
    scroll_bar("vertical")
    scroll_bar("horizontal")


# ---------------------------------------------------------------- glyphs

def glyph_close(cx, cy, s, width):
    return line(cx - s, cy - s, cx + s, cy + s, width) | line(cx - s, cy + s, cx + s, cy - s, width)


def glyph_chevron(direction, cx, cy, s, width):
    points = {"down": [(cx - s, cy - s / 2), (cx, cy + s / 2), (cx + s, cy - s / 2)],
              "up": [(cx - s, cy + s / 2), (cx, cy - s / 2), (cx + s, cy + s / 2)],
              "left": [(cx + s / 2, cy - s), (cx - s / 2, cy), (cx + s / 2, cy + s)],
              "right": [(cx - s / 2, cy - s), (cx + s / 2, cy), (cx - s / 2, cy + s)]}[direction]
    return polyline(points, width)


def glyph_person(cx, cy, s):
    head = circle(cx, cy - s * 0.45, s * 0.42)
    body = rect(cx - s * 0.85, cy + s * 0.15, cx + s * 0.85, cy + s * 1.2, s * 0.6)
    return head | body


def glyph_clock(cx, cy, s, width):
    return ring(cx, cy, s, width) | polyline([(cx, cy - s * 0.55), (cx, cy), (cx + s * 0.45, cy)],
                                             width)


def glyph_building(cx, cy, s):
    shape = frame(cx - s * 0.8, cy - s, cx + s * 0.8, cy + s, 1, max(1.2, s * 0.18))
    for dx in (-0.35, 0.35):
        for dy in (-0.5, 0.0):
            shape = shape | rect(cx + dx * s - s * 0.15, cy + dy * s - s * 0.15,
                                 cx + dx * s + s * 0.15, cy + dy * s + s * 0.15)
    return shape | rect(cx - s * 0.2, cy + s * 0.45, cx + s * 0.2, cy + s)


def glyph_bubble(cx, cy, s):
    return rect(cx - s, cy - s * 0.75, cx + s, cy + s * 0.5, s * 0.3) | polygon(
        [(cx - s * 0.5, cy + s * 0.4), (cx - s * 0.1, cy + s * 0.4), (cx - s * 0.6, cy + s)])


def glyph_star(cx, cy, s):
    points = []
    for i in range(10):
        radius = s if i % 2 == 0 else s * 0.45
        angle = -math.pi / 2 + i * math.pi / 5
        points.append((cx + radius * math.cos(angle), cy + radius * math.sin(angle)))
    return polygon(points)


def title_button(name, glyph, size=(28, 24), close=False):
    w, h = size
    for state in STATES3:
        c = Canvas(w, h)
        background = BUTTON_BG[state]
        colour = GLYPH[state]
        if close and state != "normal":
            background = rgba("e05a4f") if state == "hover" else rgba("c0392b")
            colour = WHITE
        if background:
            c.fill(rect(1, 1, w - 1, h - 1, 3), background)
        c.fill(glyph(w / 2.0, h / 2.0), colour)
        c.save("%s_%s.png" % (name, state))


def draw_buttons():
    title_button("titleCloseButton", lambda x, y: glyph_close(x, y, 4, 1.6), close=True)
    title_button("titleMinimizeButton", lambda x, y: line(x - 5, y + 3, x + 5, y + 3, 1.6))
    title_button("titleMaximizeButton", lambda x, y: frame(x - 5, y - 5, x + 5, y + 5, 1, 1.4))
    title_button("titleRestoreButton", lambda x, y: (
        frame(x - 5, y - 2, x + 3, y + 6, 1, 1.4)
        | (frame(x - 2, y - 5, x + 6, y + 3, 1, 1.4) - rect(x - 4, y - 1, x + 2, y + 5))))
    title_button("titleExpandButton", lambda x, y: glyph_chevron("down", x, y, 4.5, 1.6))
    title_button("titleCollapseButton", lambda x, y: glyph_chevron("up", x, y, 4.5, 1.6))
    small = (16, 16)
    chevrons = {"mainDialogHideAppTabBarButton": "left", "mainDialogShowAppTabBarButton": "right",
                "mainDialogShowMainButton": "down", "mainDialogHideMainButton": "up",
                "chatDialogHideFuctionButton": "right", "chatDialogShowFuctionButton": "left"}
    for name, direction in chevrons.items():
        title_button(name, lambda x, y, d=direction: glyph_chevron(d, x, y, 3.5, 1.5), small)
    title_button("platform_tab_close_button", lambda x, y: glyph_close(x, y, 3, 1.4), (14, 14),
                 close=True)
    title_button("platform_tab_add_button", lambda x, y: (
        line(x - 5, y, x + 5, y, 1.6) | line(x, y - 5, x, y + 5, 1.6)), (20, 20))
    title_button("closeChatButton", lambda x, y: glyph_close(x, y, 3.5, 1.5), small, close=True)
    shortcuts = {
        "shortcut_corp": lambda x, y: glyph_building(x, y, 9),
        "shortcut_roster": lambda x, y: glyph_person(x, y, 8),
        "shortcut_group": lambda x, y: glyph_person(x - 4, y, 6.5) | glyph_person(x + 5, y + 1, 6.5),
        "shortcut_recent": lambda x, y: glyph_clock(x, y, 9, 2),
    }
    for name, glyph in shortcuts.items():
        for state in STATES3:
            c = Canvas(32, 32)
            colour = GLYPH[state]
            if state == "hover":
                c.fill(rect(1, 1, 31, 31, 4), BOX["hover"][1])
            elif state == "pressed":
                c.fill(rect(1, 1, 31, 31, 4), ACCENT)
                colour = WHITE
            c.fill(glyph(16, 16), colour)
            c.save("%s_%s.png" % (name, state))


def draw_border_styles():
    for state, colour in (("normal", rgba("d0d9e1")), ("hover", rgba("6ea6d8"))):
        c = Canvas(48, 48)
        c.fill(frame(0, 0, 48, 48, 4, 2), colour)
        c.save("avatar_border_%s.png" % state)
    for name in ("rosterViewTabButtonStyle", "pageInfoTabButtonStyle"):
        for state in ("normal", "hover", "pressed", "selected"):
            c = Canvas(24, 24)
            if state in ("hover", "pressed"):
                c.fill(rect(0, 0, 24, 24), BOX[state][1])
            elif state == "selected":
                c.fill(rect(0, 0, 24, 24), WHITE)
                c.fill(rect(0, 21, 24, 24), ACCENT)
            c.save("%s_%s.png" % (name, state))
    for state in STATES3:
        box_image("plainLineEdit_%s.png" % state, (24, 24), *EDIT[state])


# ---------------------------------------------------------------- icons

def logo(size, colour):
    """The program's mark, a white V on a rounded tile: the layers of
    icon()."""
    return [(rect(0, 0, size, size, size / 5.0), colour),
            (polyline([(size * 0.28, size * 0.3), (size * 0.5, size * 0.72),
                       (size * 0.72, size * 0.3)], size / 9.0), WHITE)]


def icon(name, size, *layers):
    c = Canvas(size, size)
    for shape, colour in layers:
        c.fill(shape, colour)
    c.save(name)


def draw_icons():
    for name, colour in STATUS.items():
        icon("status_%s.png" % name, 16, (circle(8, 8, 6), colour),
             (ring(8, 8, 6, 1), rgba("ffffff", 0.6)))
    icon("status_dnd.png", 16, (circle(8, 8, 6), rgba("c0392b")),
         (rect(4.5, 7, 11.5, 9), WHITE))
    icon("status_invisible.png", 16, (ring(8, 8, 6, 1.6), rgba("8c969f")))
    icon("search.png", 16, (ring(6.5, 6.5, 5, 1.6), GLYPH["normal"]),
         (line(10, 10, 14, 14, 2), GLYPH["normal"]))
    icon("search_clear.png", 16, (circle(8, 8, 7), rgba("c3ced8")),
         (glyph_close(8, 8, 2.8, 1.5), WHITE))
    icon("logo.png", 32, *logo(32, ACCENT))
    icon("tray_online.png", 16, *logo(16, ACCENT))
    icon("tray_offline.png", 16, *logo(16, rgba("a0a8b0")))
    icon("tray_message.png", 16, *logo(16, ACCENT), (circle(12.5, 3.5, 3.5), rgba("f0ad4e")))
    icon("default_avatar.png", 48, (rect(0, 0, 48, 48, 4), rgba("c9d6e2")),
         (glyph_person(24, 24, 14), WHITE))
    layers = []
    for i in range(8):
        angle = i * math.pi / 4
        layers.append((circle(16 + 11 * math.cos(angle), 16 + 11 * math.sin(angle), 2.6),
                       rgba("4095d4", 0.25 + 0.75 * i / 7.0)))
    icon("login_loading.png", 32, *layers)
    teeth = circle(8, 8, 1)
    for i in range(8):
        angle = i * math.pi / 4
        teeth = teeth | line(8 + 4 * math.cos(angle), 8 + 4 * math.sin(angle),
                             8 + 6.5 * math.cos(angle), 8 + 6.5 * math.sin(angle), 2.2)
    icon("settings.png", 16, (teeth | ring(8, 8, 4.8, 2.2), GLYPH["normal"]))
    icon("message.png", 16, (glyph_bubble(8, 8, 6.5), ACCENT))
    icon("add_contact.png", 16, (glyph_person(6, 7, 5), GLYPH["normal"]),
         (line(10, 11, 15, 11, 1.6) | line(12.5, 8.5, 12.5, 13.5, 1.6), rgba("3cb371")))
    grid = rect(2, 2, 7, 7, 1) | rect(9, 2, 14, 7, 1) | rect(2, 9, 7, 14, 1) | rect(9, 9, 14, 14, 1)
    icon("app_center.png", 16, (grid, ACCENT))
    icon("arrow_expanded.png", 16, (glyph_chevron("down", 8, 8, 3.5, 1.5), GLYPH["normal"]))
    icon("arrow_collapsed.png", 16, (glyph_chevron("right", 8, 8, 3.5, 1.5), GLYPH["normal"]))
    icon("group.png", 16, (glyph_person(5.5, 7, 4.2) | glyph_person(11, 8, 4.2), ACCENT))
    icon("room.png", 16, (glyph_bubble(6.5, 6.5, 5.5), rgba("6ea6d8")),
         (glyph_bubble(10, 10, 5), ACCENT))
    icon("company.png", 16, (glyph_building(8, 8, 6.5), GLYPH["normal"]))
    icon("notice.png", 16, (rect(3.5, 3, 12.5, 12, 4) | rect(2, 9, 14, 12, 1), rgba("f0ad4e")),
         (circle(8, 13.5, 1.8), rgba("f0ad4e")))
    ink = GLYPH["normal"]
    icon("chat_font.png", 20, (polyline([(5, 16), (10, 4), (15, 16)], 1.8)
                               | line(7, 11.5, 13, 11.5, 1.6), ink))
    icon("chat_face.png", 20, (ring(10, 10, 7.5, 1.5), ink),
         (circle(7.5, 8, 1.2) | circle(12.5, 8, 1.2), ink),
         (ring(10, 10, 4.5, 1.4) - rect(3, 3, 17, 11.5), ink))
    icon("chat_image.png", 20, (frame(3, 4, 17, 16, 1.5, 1.5), ink),
         (polygon([(5, 14), (9, 9), (12, 12), (13.5, 10.5), (15.5, 14)]), rgba("3cb371")),
         (circle(12.5, 7.5, 1.4), rgba("f0ad4e")))
    icon("chat_shake.png", 20, (frame(7, 3, 13, 17, 1.5, 1.4), ink),
         (line(4, 7, 4, 13, 1.4) | line(16, 7, 16, 13, 1.4), rgba("e05a4f")))
    corners = Shape((0, 0, 20, 20), lambda x, y: False)
    for (x, y, dx, dy) in ((3, 3, 1, 1), (17, 3, -1, 1), (3, 17, 1, -1), (17, 17, -1, -1)):
        corners = corners | polyline([(x, y + 4 * dy), (x, y), (x + 4 * dx, y)], 1.5)
    icon("chat_capture.png", 20, (corners, ink), (circle(10, 10, 2), ACCENT))
    icon("chat_file.png", 20, (polygon([(5, 3), (12, 3), (15, 6), (15, 17), (5, 17)]), ink),
         (polygon([(6.5, 4.5), (11.3, 4.5), (13.5, 6.7), (13.5, 15.5), (6.5, 15.5)]), WHITE),
         (polygon([(11.5, 3), (15, 6.5), (11.5, 6.5)]), ink))
    icon("chat_voice.png", 20, (rect(7.5, 2.5, 12.5, 12, 2.5), ink),
         ((ring(10, 9, 5.5, 1.4) - rect(0, 0, 20, 9)) | line(10, 14.5, 10, 17.5, 1.4), ink))
    icon("chat_history.png", 20, (glyph_clock(10, 10, 7, 1.5), ink))
    icon("chat_send.png", 20, (polygon([(3, 4), (17, 10), (3, 16), (5.5, 10)]), ACCENT))
    funnel = polygon([(4, 5), (20, 5), (14, 12), (14, 19), (10, 17), (10, 12)])
    icon("search_condition.png", 24, (funnel, ink))
    icon("search_recommend.png", 24, (glyph_star(12, 12.5, 9), rgba("f0ad4e")))


# ---------------------------------------------------------------- frames

def frame_picture(name, b, r, tb=0, bb=0, header=None, footer=None, body=WHITE):
    """A frameless window's frame: a shadow band b pixels wide, a 1-pixel
    outline with corners of radius r, a top bar of tb and a bottom bar of bb
    rows, and a flat centre. The picture is as small as its cut allows, with
    20 pixels of centre each way; bars are shaded top to bottom only, so they
    stretch sideways without change. The outline is the band's innermost
    pixel: the band is cut off as the border pieces, which stretch only along
    the edge, while everything inside it stretches both ways and must be
    flat across."""
    w = 2 * (b + r) + 20
    h = b + r + tb + 20 + bb + r + b
    c = Canvas(w, h)
    o = b - 1  # the outline's offset from the picture's edge
    for i in range(o):  # the shadow darkens towards the window
        c.fill(frame(i, i, w - i, h - i, r + b - i, 1), rgba("000000", 0.05 + 0.06 * i))
    top_end = b + r + tb
    bottom_start = h - b - r - bb
    header = header or (rgba("eaf3fb"), rgba("dcebf7"))
    footer = footer or (rgba("f2f6f9"), rgba("e8eef3"))
    top = vertical_gradient(header[0], header[1], b, top_end - 1)
    bottom = vertical_gradient(footer[0], footer[1], bottom_start, h - b - 1)

    def colour(y):
        if tb and y < top_end:
            return top(y)
        if bb and y >= bottom_start:
            return bottom(y)
        return body
    c.fill(rect(o, o, w - o, h - o, r + 1), colour)
    if tb:
        c.fill(rect(b, top_end - 1, w - b, top_end), rgba("c9dbea"))
    if bb:
        c.fill(rect(b, bottom_start, w - b, bottom_start + 1), rgba("d5dee6"))
    c.fill(frame(o, o, w - o, h - o, r + 1, 1), rgba("8fa9c1"))
    c.save(name)


def draw_frames():
    blue = (rgba("4a9ad6"), rgba("8cc2ea"))
    frame_picture("bgDialogTip.png", 3, 2, tb=40)
    frame_picture("bgUpdateDialog.png", 2, 2)
    frame_picture("bgDialog.png", 3, 2, tb=30)
    frame_picture("bgPopup.png", 3, 2)
    frame_picture("bgChatDialog.png", 3, 2, tb=60, body=rgba("f7fafc"))
    frame_picture("bgMainDialog_login.png", 3, 2, tb=140, bb=40, header=blue)
    frame_picture("bgMainDialog_logined.png", 3, 2, tb=100, bb=36, header=blue)


# ---------------------------------------------------------------- manager dialogs

REPO = os.path.dirname(os.path.dirname(HERE))
MANAGER_IMAGES = os.path.join(REPO, "resources", "images")  # ":/images" of the message box
SNAPSHOT_IMAGES = os.path.join(REPO, "velto", "snapshot")   # the capture tool's buttons


def glyph_check(cx, cy, s, width):
    return polyline([(cx - s, cy), (cx - s * 0.3, cy + s * 0.7), (cx + s, cy - s * 0.65)], width)


def glyph_question(cx, cy, s, width):
    hook = ring(cx, cy - s * 0.45, s * 0.55, width) - rect(cx - s, cy - s * 0.45, cx, cy + s)
    stem = polyline([(cx + s * 0.3, cy), (cx, cy + s * 0.2), (cx, cy + s * 0.45)], width)
    return hook | stem | circle(cx, cy + s * 0.9, width * 0.7)


def glyph_exclamation(cx, cy, s, width):
    return line(cx, cy - s, cx, cy + s * 0.35, width) | circle(cx, cy + s * 0.85, width * 0.65)


def glyph_info(cx, cy, s, width):
    return circle(cx, cy - s * 0.85, width * 0.65) | line(cx, cy - s * 0.3, cx, cy + s, width)


def draw_message_box_icons():
    """The five kinds of the manager's message box, 48 x 48: a coloured disc
    (a triangle for the warning) with a white sign."""
    size = 48
    c = size / 2.0
    discs = {
        "success.png": (rgba("3cb371"), glyph_check(c, c + 1, 11, 4.5)),
        "failed.png": (rgba("e05a4f"), glyph_close(c, c, 9, 4.5)),
        "question.png": (ACCENT, glyph_question(c, c - 1, 12, 4)),
        "info.png": (rgba("3f82bd"), glyph_info(c, c + 1, 11, 4.5)),
    }
    for name, (colour, sign) in discs.items():
        picture = Canvas(size, size)
        picture.fill(circle(c, c, 22), colour)
        picture.fill(ring(c, c, 22, 1.5), rgba("000000", 0.12))
        picture.fill(sign, WHITE)
        picture.save_to(os.path.join(MANAGER_IMAGES, name))
    picture = Canvas(size, size)
    triangle = polygon([(c, 3), (45, 43), (3, 43)])
    picture.fill(triangle, rgba("f0ad4e"))
    picture.fill(triangle - polygon([(c, 5.5), (42.8, 41.7), (5.2, 41.7)]), rgba("000000", 0.12))
    picture.fill(glyph_exclamation(c, 28, 11, 4.5), WHITE)
    picture.save_to(os.path.join(MANAGER_IMAGES, "warning.png"))


def draw_snapshot_buttons():
    """The capture tool's button bar: save and cancel at 18 x 18, the
    complete button at 53 x 18. They sit on a light teal bar."""
    ink = rgba("1d3a55")
    picture = Canvas(18, 18)
    picture.fill(polyline([(9, 2.5), (9, 11)], 1.8) | polyline([(5.5, 7.5), (9, 11), (12.5, 7.5)], 1.8),
                 ink)
    picture.fill(polyline([(3, 11.5), (3, 15), (15, 15), (15, 11.5)], 1.6), ink)
    picture.save_to(os.path.join(SNAPSHOT_IMAGES, "screenShot_save.png"))
    picture = Canvas(18, 18)
    picture.fill(glyph_close(9, 9, 5, 2), rgba("c0392b"))
    picture.save_to(os.path.join(SNAPSHOT_IMAGES, "screenShot_cancel.png"))
    picture = Canvas(53, 18)
    picture.fill(rect(0.5, 0.5, 52.5, 17.5, 3), rgba("3f82bd"))
    picture.fill(frame(0.5, 0.5, 52.5, 17.5, 3, 1), rgba("2f6a9c"))
    picture.fill(glyph_check(26.5, 9, 5, 2.2), WHITE)
    picture.save_to(os.path.join(SNAPSHOT_IMAGES, "screenShot_ok.png"))


def gif_lzw(indices, min_size):
    """GIF's variable-length LZW of a frame's palette indices, packed LSB
    first. The code width grows when the table reaches the next power of two
    as the decoder sees it (one entry behind the encoder); a full table
    starts over with a clear code."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    state = {"bits": 0, "count": 0, "size": min_size + 1}

    def emit(code):
        state["bits"] |= code << state["count"]
        state["count"] += state["size"]
        while state["count"] >= 8:
            out.append(state["bits"] & 0xFF)
            state["bits"] >>= 8
            state["count"] -= 8

    def fresh():
        return {(i,): i for i in range(clear)}, end + 1

    table, next_code = fresh()
    emit(clear)
    word = (indices[0],)
    for k in indices[1:]:
        longer = word + (k,)
        if longer in table:
            word = longer
            continue
        emit(table[word])
        if next_code < 4096:
            table[longer] = next_code
            next_code += 1
            if next_code > (1 << state["size"]) and state["size"] < 12:
                state["size"] += 1
        else:
            emit(clear)
            table, next_code = fresh()
            state["size"] = min_size + 1
        word = (k,)
    emit(table[word])
    emit(end)
    if state["count"]:
        out.append(state["bits"] & 0xFF)
    return bytes(out)


def write_animated_gif(path, frames, delay_cs, ink):
    """An endlessly looping GIF of Canvas frames in shades of one ink over a
    light dialog: index 0 is transparent, indices 1..127 blend the ink into
    white by coverage. Qt reads GIF but cannot write it, hence this writer."""
    width, height = frames[0].width, frames[0].height
    levels = 127
    palette = bytearray(3)  # index 0, transparent
    for i in range(1, levels + 1):
        a = i / float(levels)
        palette += bytes(int(round(255 * (1 - a) + ink[j] * a)) for j in range(3))
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", width, height, 0xF6, 0, 0)  # 128-entry global table
    gif += palette
    gif += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for frame in frames:
        indices = []
        for p in frame.pixels:
            a = p[3]
            indices.append(0 if a < 0.04 else max(1, int(round(a * levels))))
        gif += b"\x21\xf9\x04" + struct.pack("<BHBB", 0x09, delay_cs, 0, 0)
        gif += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data = gif_lzw(indices, 7)
        gif.append(7)
        for start in range(0, len(data), 255):
            block = data[start:start + 255]
            gif.append(len(block))
            gif += block
        gif.append(0)
    gif.append(0x3B)
    with open(path, "wb") as f:
        f.write(bytes(gif))


def draw_update_images():
    """The update dialog's pictures: the loading animation (36 x 36, eight
    dots chasing round), the error picture (64 x 64), the information icon
    (16 x 16) and the picture of an installation that is current (64 x 64)."""
    frames = []
    dots = 8
    for step in range(dots):
        picture = Canvas(36, 36)
        for i in range(dots):
            angle = 2 * math.pi * i / dots - math.pi / 2
            age = (step - i) % dots
            picture.fill(circle(18 + 12 * math.cos(angle), 18 + 12 * math.sin(angle), 3.2),
                         (ACCENT[0], ACCENT[1], ACCENT[2], 1.0 - age * 0.11))
        frames.append(picture)
    write_animated_gif(os.path.join(MANAGER_IMAGES, "loading.gif"), frames, 10, ACCENT)

    picture = Canvas(64, 64)
    picture.fill(circle(32, 32, 29), rgba("e05a4f"))
    picture.fill(ring(32, 32, 29, 2), rgba("000000", 0.12))
    picture.fill(glyph_close(32, 32, 12, 6), WHITE)
    picture.save_to(os.path.join(MANAGER_IMAGES, "update_error.png"))

    picture = Canvas(16, 16)
    picture.fill(circle(8, 8, 7.5), rgba("3f82bd"))
    picture.fill(glyph_info(8, 8.6, 3.6, 1.8), WHITE)
    picture.save_to(os.path.join(MANAGER_IMAGES, "update_information.png"))

    picture = Canvas(64, 64)
    picture.fill(circle(32, 32, 29), rgba("3cb371"))
    picture.fill(ring(32, 32, 29, 2), rgba("000000", 0.12))
    picture.fill(glyph_check(32, 33, 14, 6), WHITE)
    picture.save_to(os.path.join(MANAGER_IMAGES, "newest_update.png"))
# ---------------------------------------------------------------- groups and rooms

CORE_IMAGES = os.path.join(REPO, "resources", "images")  # ":/images" of core


def draw_contact_images():
    """The group list's two icons, 16 x 16: two people, and for a group the
    user owns the same with a gold star; and the default picture of a person
    or room, 64 x 64, a grey figure on a light tile."""
    people = glyph_person(5.5, 7, 4.2) | glyph_person(11, 8, 4.2)
    picture = Canvas(16, 16)
    picture.fill(people, ACCENT)
    picture.save_to(os.path.join(CORE_IMAGES, "group.png"))
    picture = Canvas(16, 16)
    picture.fill(people - circle(12.5, 3.5, 4.2), ACCENT)
    picture.fill(glyph_star(12.5, 3.5, 3.5), rgba("f0ad4e"))
    picture.save_to(os.path.join(CORE_IMAGES, "mygroup.png"))
    picture = Canvas(64, 64)
    picture.fill(rect(0, 0, 64, 64, 4), rgba("e4e8ec"))
    picture.fill(glyph_person(32, 34, 20), rgba("a9b4bf"))
    picture.save_to(os.path.join(CORE_IMAGES, "avatar.png"))


# ---------------------------------------------------------------- the session



def draw_session_images():
    """The session's pictures in core: the status icons (20 x 20), the
    program's mark with the user's status for the tray (32 x 32, grey while
    offline), and three pictures of the unread list, 64 x 64 like the
    default avatar beside them: the mark itself (also the built-in
    secretary's picture), a group's conversation and a confirmation
    message."""
    for name, colour in STATUS.items():
        picture = Canvas(20, 20)
        picture.fill(circle(10, 10, 8), colour)
        picture.fill(ring(10, 10, 8, 1.2), rgba("ffffff", 0.6))
        picture.save_to(os.path.join(CORE_IMAGES, "status_%s.png" % name))
    for name, colour in STATUS.items():
        picture = Canvas(32, 32)
        for shape, ink in logo(32, STATUS["offline"] if name == "offline" else ACCENT):
            picture.fill(shape, ink)
        if name in ("away", "busy"):
            # The status dot sits on a white ring so it reads against the tile.
            picture.fill(circle(25, 25, 7), WHITE)
            picture.fill(circle(25, 25, 5.5), colour)
        picture.save_to(os.path.join(CORE_IMAGES, "logo_%s.png" % name))

    picture = Canvas(64, 64)
    for shape, ink in logo(64, ACCENT):
        picture.fill(shape, ink)
    picture.save_to(os.path.join(CORE_IMAGES, "logo.png"))

    picture = Canvas(64, 64)
    picture.fill(rect(0, 0, 64, 64, 4), rgba("dcebf7"))
    picture.fill(glyph_person(22, 28, 13) - circle(40, 33, 15), rgba("8fb7da"))
    picture.fill(glyph_person(40, 33, 15), ACCENT)
    picture.save_to(os.path.join(CORE_IMAGES, "group_chat_avatar.png"))

    picture = Canvas(64, 64)
    picture.fill(rect(0, 0, 64, 64, 4), rgba("fdf1dd"))
    picture.fill(glyph_bubble(32, 30, 22), rgba("f0ad4e"))
    picture.fill(glyph_check(32, 26, 9, 4.5), WHITE)
    picture.save_to(os.path.join(CORE_IMAGES, "unread_system_message.png"))


# ---------------------------------------------------------------- resources

def named_images(xml_file):
    names = set()
    for element in ET.parse(os.path.join(OUT, xml_file)).iter():
        text = (element.text or "").strip()
        if text.endswith(".png"):
            names.add(text)
    return names


def write_qrc(name, files):
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/skins">']
    lines += ["    <file>%s</file>" % f for f in files]
    lines += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    for old in os.listdir(OUT):
        if old.endswith(".png"):
            os.remove(os.path.join(OUT, old))
    draw_controls()
    draw_buttons()
    draw_border_styles()
    draw_icons()
    draw_frames()
    draw_message_box_icons()
    draw_snapshot_buttons()
    draw_update_images()
    draw_contact_images()
    draw_session_images()

    skin_files = sorted(f for f in os.listdir(OUT) if f.endswith(".xml"))
    wanted = set()
    for xml_file in skin_files:
        wanted |= named_images(xml_file)
    missing = sorted(wanted - DRAWN)
    unused = sorted(DRAWN - wanted)
    if missing or unused:
        sys.exit("missing images: %s\nunused images: %s" % (missing, unused))

    everything = sorted(skin_files + sorted(DRAWN))
    write_qrc("lookfolio.qrc", ["skins.xml"] + ["default/" + f for f in everything])
    manager_skins = ["appSkin.xml", "updateDialogSkin.xml", "messageBoxDialogSkin.xml"]
    manager = set(manager_skins + ["skins_veltoinstance_def.xml", "skins_veltomanager_def.xml"])
    for xml_file in manager_skins:
        manager |= named_images(xml_file)
    write_qrc("manager.qrc", ["skins.xml"] + ["default/" + f for f in sorted(manager)])


if __name__ == "__main__":
    main()
