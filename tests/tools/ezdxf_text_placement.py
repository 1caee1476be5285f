#!/usr/bin/env python3
"""Prints the rows of the text placement table of tests/text_layout_test.cpp: where
python3-ezdxf's drawing add-on puts the left end of the baseline of each TEXT and of each
MTEXT line, measured with the advance widths of the painter's font (Liberation Sans,
capitals scaled to the text height) so that only the placement rules are compared.

Usage: /usr/bin/python3 tests/tools/ezdxf_text_placement.py
"""
import ezdxf
from ezdxf.addons.drawing.text import simplified_text_chunks
from ezdxf.tools.fonts import FontMeasurements
from matplotlib.ft2font import FT2Font, LOAD_NO_SCALE

FONT = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"
CAP, XH, DESC = 1409.0, 1082.0, 425.0
face = FT2Font(FONT)


def advance(ch):
    return face.load_char(ord(ch), flags=LOAD_NO_SCALE).horiAdvance / CAP


class Measure:
    def get_text_line_width(self, text, cap_height, font=None):
        return sum(advance(c) for c in text) * cap_height

    def get_font_measurements(self, cap_height, font=None):
        return FontMeasurements(0.0, cap_height, cap_height * XH / CAP, cap_height * DESC / CAP)


doc = ezdxf.new()
msp = doc.modelspace()
TEXTS = [
    # text, 72, 73, height, rotation, width factor, first point, alignment point
    ("Hello", 0, 0, 2.5, 0, 1, (1, 2), None),
    ("Hello", 1, 0, 2.5, 0, 1, (0, 0), (10, 5)),
    ("Hello", 2, 0, 2.5, 30, 1, (0, 0), (10, 5)),
    ("Wide text", 2, 0, 1, 0, 0.5, (0, 0), (4, 4)),
    ("Hello", 0, 1, 2, 0, 1, (0, 0), (3, 3)),
    ("Hello", 1, 2, 2, 90, 1, (0, 0), (3, 3)),
    ("Hello", 2, 3, 2, 0, 1, (0, 0), (3, 3)),
    ("Hello", 0, 3, 1.5, 45, 1, (0, 0), (-2, 7)),
    ("Hello", 4, 0, 2, 0, 1, (0, 0), (5, 5)),
    ("Aligned", 3, 0, 1, 0, 1, (0, 0), (20, 10)),
    ("Fit", 5, 0, 1, 0, 1, (2, 1), (12, 1)),
    ("Fit", 5, 3, 1, 0, 1, (2, 1), (12, 1)),
]
print("  // text, 72, 73, height, rotation, width factor, 10/20, 11/21 (none: nan), ezdxf x, y")
for text, h, v, height, rot, wf, p1, p2 in TEXTS:
    attribs = {"height": height, "rotation": rot, "width": wf, "insert": p1, "halign": h,
               "valign": v}
    if p2 is not None:
        attribs["align_point"] = p2
    e = msp.add_text(text, dxfattribs=attribs)
    (line, m, cap), = simplified_text_chunks(e, Measure())
    x, y, _ = m.transform((0, 0, 0))
    a = f"{p2[0]}, {p2[1]}" if p2 is not None else "kNone, kNone"
    print(f'  {{"{text}", {h}, {v}, {height}, {rot}, {wf}, {p1[0]}, {p1[1]}, {a}, {x:.6f}, {y:.6f}}},')

MTEXTS = [
    # content, attachment, height, rotation, reference width, line spacing, insertion
    ("One\\PTwo lines", 1, 2, 0, 0, 1, (0, 0)),
    ("One\\PTwo lines", 5, 2, 0, 0, 1, (10, 10)),
    ("One\\PTwo lines", 9, 1, 30, 0, 1.5, (10, 10)),
    ("Short words wrapped at the box", 2, 1, 0, 8, 1, (0, 0)),
    ("Short words wrapped at the box", 7, 1, 90, 8, 1, (5, 0)),
]
print("  // content, 71, height, rotation, 41, 44, 10/20; then x, y of each line from ezdxf")
for content, att, height, rot, width, spacing, p in MTEXTS:
    e = msp.add_mtext(content, dxfattribs={"attachment_point": att, "char_height": height,
                                           "rotation": rot, "width": width,
                                           "line_spacing_factor": spacing, "insert": p})
    points = []
    for line, m, cap in simplified_text_chunks(e, Measure()):
        x, y, _ = m.transform((0, 0, 0))
        points.append(f"{{\"{line}\", {x:.6f}, {y:.6f}}}")
    c = content.replace("\\", "\\\\")
    print(f'  {{"{c}", {att}, {height}, {rot}, {width}, {spacing}, {p[0]}, {p[1]}, {{{", ".join(points)}}}}},')
