#!/usr/bin/env python3
"""Writes the sample drawings of this folder (the committed files are the reference: ezdxf stamps
dates and ids into each new file, so running this again changes their bytes).

    python3 samples/make_samples.py [OUTDIR]
"""
import math
import os
import sys

import ezdxf


def new_doc():
    doc = ezdxf.new("R2000")
    doc.header["$HANDSEED"] = "FFFF"
    return doc


def floor_plan(path):
    doc = new_doc()
    for name, colour in (("WALLS", 7), ("DOORS", 3), ("WINDOWS", 5), ("FURNITURE", 30), ("TEXT", 2), ("DIMS", 8)):
        doc.layers.add(name, color=colour)
    door = doc.blocks.new("DOOR", base_point=(0, 0))
    door.add_line((0, 0), (0, 90))
    door.add_arc((0, 0), 90, 0, 90)
    window = doc.blocks.new("WINDOW", base_point=(0, 0))
    window.add_lwpolyline([(0, 0), (120, 0), (120, 15), (0, 15)], close=True)
    window.add_line((0, 7.5), (120, 7.5))
    table = doc.blocks.new("TABLE", base_point=(40, 40))
    table.add_circle((40, 40), 40)
    for i in range(6):
        a = math.radians(i * 60)
        table.add_circle((40 + 55 * math.cos(a), 40 + 55 * math.sin(a)), 12)
    msp = doc.modelspace()
    outline = [(0, 0), (1200, 0), (1200, 800), (700, 800), (700, 500), (0, 500)]
    msp.add_lwpolyline(outline, close=True, dxfattribs={"layer": "WALLS"})
    inner = [(15, 15), (1185, 15), (1185, 785), (715, 785), (715, 485), (15, 485)]
    msp.add_lwpolyline(inner, close=True, dxfattribs={"layer": "WALLS"})
    msp.add_line((500, 15), (500, 485), dxfattribs={"layer": "WALLS"})
    msp.add_line((715, 300), (1185, 300), dxfattribs={"layer": "WALLS"})
    msp.add_blockref("DOOR", (500, 100), dxfattribs={"layer": "DOORS", "rotation": 0})
    msp.add_blockref("DOOR", (900, 300), dxfattribs={"layer": "DOORS", "rotation": 90})
    msp.add_blockref("DOOR", (300, 0), dxfattribs={"layer": "DOORS", "xscale": -1})
    msp.add_blockref("WINDOW", (150, 492), dxfattribs={"layer": "WINDOWS", "column_count": 2,
                                                       "column_spacing": 180})
    msp.add_blockref("WINDOW", (1192, 450), dxfattribs={"layer": "WINDOWS", "rotation": 90})
    msp.add_blockref("TABLE", (250, 250), dxfattribs={"layer": "FURNITURE"})
    msp.add_blockref("TABLE", (950, 550), dxfattribs={"layer": "FURNITURE", "xscale": 1.2, "yscale": 1.2})
    for text, x, y in (("LIVING", 200, 380), ("KITCHEN", 560, 380), ("STUDY", 850, 150), ("HALL", 850, 650)):
        msp.add_text(text, dxfattribs={"layer": "TEXT", "height": 28, "insert": (x, y)})
    msp.add_text("PLAN 1:50", dxfattribs={"layer": "TEXT", "height": 22, "insert": (20, -60)})
    msp.add_line((0, -20), (1200, -20), dxfattribs={"layer": "DIMS"})
    doc.saveas(path)


def mechanical_part(path):
    doc = new_doc()
    doc.layers.add("OUTLINE", color=7)
    doc.layers.add("HOLES", color=1)
    doc.layers.add("CENTER", color=4)
    doc.layers.add("HATCHLIKE", color=8)
    msp = doc.modelspace()
    # A plate with rounded corners: straight edges and quarter arcs.
    w, h, r = 200.0, 120.0, 15.0
    msp.add_line((r, 0), (w - r, 0), dxfattribs={"layer": "OUTLINE"})
    msp.add_line((w, r), (w, h - r), dxfattribs={"layer": "OUTLINE"})
    msp.add_line((w - r, h), (r, h), dxfattribs={"layer": "OUTLINE"})
    msp.add_line((0, h - r), (0, r), dxfattribs={"layer": "OUTLINE"})
    for cx, cy, a0 in ((w - r, r, 270), (w - r, h - r, 0), (r, h - r, 90), (r, r, 180)):
        msp.add_arc((cx, cy), r, a0, a0 + 90, dxfattribs={"layer": "OUTLINE"})
    # Bolt holes and a bore with its centre lines.
    for cx, cy in ((25, 25), (175, 25), (175, 95), (25, 95)):
        msp.add_circle((cx, cy), 6, dxfattribs={"layer": "HOLES"})
    msp.add_circle((100, 60), 30, dxfattribs={"layer": "HOLES"})
    msp.add_circle((100, 60), 22, dxfattribs={"layer": "HOLES", "color": 6})
    msp.add_line((60, 60), (140, 60), dxfattribs={"layer": "CENTER"})
    msp.add_line((100, 20), (100, 100), dxfattribs={"layer": "CENTER"})
    # A slot as a closed polyline and an old-style polyline profile.
    msp.add_lwpolyline([(40, 50), (55, 50), (55, 70), (40, 70)], close=True, dxfattribs={"layer": "OUTLINE"})
    msp.add_polyline2d([(150, 45), (165, 45), (170, 60), (165, 75), (150, 75)], close=True,
                       dxfattribs={"layer": "OUTLINE", "color": 3})
    msp.add_ellipse((100, 140), major_axis=(40, 0), ratio=0.35, dxfattribs={"layer": "OUTLINE", "color": 2})
    msp.add_solid([(0, 150), (20, 150), (0, 165), (20, 165)], dxfattribs={"layer": "HATCHLIKE", "color": 1})
    msp.add_trace([(180, 150), (200, 150), (180, 165), (200, 165)], dxfattribs={"layer": "HATCHLIKE"})
    msp.add_text("PLATE 200x120  t=8", dxfattribs={"height": 7, "insert": (40, -15), "layer": "OUTLINE"})
    msp.add_text("R15", dxfattribs={"height": 6, "insert": (205, 110), "rotation": 90, "color": 4})
    doc.saveas(path)


def colour_chart(path):
    doc = new_doc()
    msp = doc.modelspace()
    cell = 10.0
    for n in range(1, 256):
        row, col = divmod(n, 16)
        x, y = col * cell, (15 - row) * cell
        msp.add_solid([(x, y), (x + cell * 0.9, y), (x, y + cell * 0.9), (x + cell * 0.9, y + cell * 0.9)],
                      dxfattribs={"color": n})
    msp.add_text("DXF COLOURS 1-255", dxfattribs={"height": 6, "insert": (0, -10), "color": 7})
    doc.saveas(path)


def curves(path):
    """What CAD programs draw beyond the filter's default drawing: a gasket outline of bulged
    polyline arcs, tilted and partial ellipses, splines by control and by fit points, wide
    polylines, a filled TRACE, entities in an object plane facing down, a frozen layer and
    paper space (the last two not drawn in cad mode)."""
    doc = new_doc()
    doc.layers.add("OUTLINE", color=7)
    doc.layers.add("CURVES", color=3)
    doc.layers.add("WIDE", color=1)
    doc.layers.add("MIRRORED", color=5)
    doc.layers.add("FROZEN", color=6).freeze()
    msp = doc.modelspace()
    # A gasket: straight edges joined by rounded corners, one bulge per corner.
    quarter = math.tan(math.pi / 8)
    msp.add_lwpolyline([(20, 0, 0, 0, 0), (180, 0, 0, 0, quarter), (200, 20, 0, 0, 0),
                        (200, 100, 0, 0, quarter), (180, 120, 0, 0, 0), (20, 120, 0, 0, quarter),
                        (0, 100, 0, 0, 0), (0, 20, 0, 0, quarter)], format="xyseb", close=True,
                       dxfattribs={"layer": "OUTLINE"})
    # A slot with half-circle ends, one of them written clockwise.
    msp.add_lwpolyline([(60, 40, 0, 0, 1), (60, 60, 0, 0, 0), (140, 60, 0, 0, -1), (140, 40, 0, 0, 0)],
                       format="xyseb", close=True, dxfattribs={"layer": "OUTLINE"})
    for k in range(3):
        msp.add_ellipse((40 + 60 * k, 140), major_axis=(20 * math.cos(0.5 * k + 0.3), 20 * math.sin(0.5 * k + 0.3)),
                        ratio=0.45, start_param=0, end_param=math.pi * (1 + 0.5 * k), dxfattribs={"layer": "CURVES"})
    msp.add_ellipse((220, 140), major_axis=(0, 15), ratio=0.5, start_param=math.pi / 2, end_param=2 * math.pi,
                    dxfattribs={"layer": "CURVES"})
    msp.add_open_spline([(10, 170), (40, 200), (70, 160), (100, 200), (130, 170)], dxfattribs={"layer": "CURVES"})
    msp.add_spline([(150, 170), (170, 200), (190, 175), (215, 195)], dxfattribs={"layer": "CURVES"})
    msp.add_lwpolyline([(220, 0), (240, 30), (220, 60)], dxfattribs={"layer": "WIDE", "const_width": 4})
    msp.add_lwpolyline([(230, 70, 0, 8, 0), (260, 70, 8, 0, 0), (260, 110)], format="xyseb", dxfattribs={"layer": "WIDE"})
    msp.add_trace([(240, 120), (270, 120), (240, 126), (270, 126)], dxfattribs={"layer": "WIDE"})
    down = {"layer": "MIRRORED", "extrusion": (0, 0, -1)}
    msp.add_arc((-250, 60), 15, 0, 120, dxfattribs=down)
    msp.add_circle((-250, 20), 8, dxfattribs=dict(down))
    msp.add_text("MIRRORED", dxfattribs={**down, "height": 6, "insert": (-235, 100)})
    msp.add_circle((100, 50), 40, dxfattribs={"layer": "FROZEN"})
    doc.layout("Layout1").add_circle((100, 50), 45, dxfattribs={"layer": "CURVES"})
    doc.saveas(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    floor_plan(os.path.join(out, "floor-plan.dxf"))
    mechanical_part(os.path.join(out, "mechanical-part.dxf"))
    colour_chart(os.path.join(out, "colour-chart.dxf"))
    curves(os.path.join(out, "curves.dxf"))


if __name__ == "__main__":
    main()
