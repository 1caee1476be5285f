#!/usr/bin/env python3
"""Writes a seeded drawing of the curves that CAD-faithful drawing converts, for the
cross-check against ezdxf (tests/cad_ezdxf_test.cpp).

Usage: gen_cad_fixture.py OUT.dxf SEED

The model space holds, at random places and sizes: ARC and CIRCLE (extrusion up or down),
ELLIPSE (tilted or along the axes, whole or partial, extrusion up or down), LWPOLYLINE and
2-D POLYLINE with bulges of either sign (some with extrusion down), SPLINE by control
points (open, closed periodic, rational) and by fit points (with and without end
tangents). No header extents, one layer, no widths: everything is drawn as lines and arcs.
"""
import math
import random
import sys

import ezdxf
from ezdxf.math import closed_uniform_bspline


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    r = random.Random(seed)
    doc = ezdxf.new("R2010")
    msp = doc.modelspace()
    down = {"extrusion": (0, 0, -1)}

    def where():
        return (r.uniform(-500, 500), r.uniform(-500, 500))

    for _ in range(8):
        c = where()
        ext = down if r.random() < 0.5 else {}
        msp.add_circle(c, r.uniform(1, 60), dxfattribs=ext)
        msp.add_arc(where(), r.uniform(1, 60), r.uniform(-400, 400), r.uniform(-400, 400), dxfattribs=dict(ext))
    for _ in range(10):
        c = where()
        a = r.uniform(5, 80)
        if r.random() < 0.3:
            major = (a, 0, 0) if r.random() < 0.5 else (0, -a, 0)
        else:
            t = r.uniform(0, 2 * math.pi)
            major = (a * math.cos(t), a * math.sin(t), 0)
        whole = r.random() < 0.3
        start = 0 if whole else r.uniform(0, 2 * math.pi)
        end = 2 * math.pi if whole else r.uniform(0, 2 * math.pi)
        e = msp.add_ellipse(c, major_axis=major, ratio=r.uniform(0.1, 1.0), start_param=start, end_param=end)
        if r.random() < 0.3:
            e.dxf.extrusion = (0, 0, -1)
    for _ in range(8):
        x, y = where()
        points = []
        for _ in range(r.randint(2, 7)):
            x += r.uniform(-60, 60)
            y += r.uniform(-60, 60)
            bulge = 0 if r.random() < 0.2 else r.uniform(-2.5, 2.5)
            points.append((x, y, 0, 0, bulge))
        attribs = {"closed": r.random() < 0.4}
        if r.random() < 0.3:
            attribs["extrusion"] = (0, 0, -1)
        if r.random() < 0.3:
            attribs["elevation"] = r.uniform(-5, 5)
        pl = msp.add_lwpolyline(points, format="xyseb", dxfattribs={k: v for k, v in attribs.items() if k != "closed"})
        pl.closed = attribs["closed"]
    for _ in range(5):
        x, y = where()
        points = []
        for _ in range(r.randint(2, 6)):
            x += r.uniform(-60, 60)
            y += r.uniform(-60, 60)
            points.append((x, y, 0, 0, r.uniform(-1.5, 1.5)))
        pl = msp.add_polyline2d([], dxfattribs={"flags": 1 if r.random() < 0.4 else 0})
        pl.append_formatted_vertices(points, format="xyseb")
    for k in range(8):
        x, y = where()
        points = []
        for _ in range(r.randint(4, 9)):
            x += r.uniform(-60, 60)
            y += r.uniform(-60, 60)
            points.append((x, y, 0))
        kind = k % 4
        if kind == 0:
            msp.add_open_spline(points, degree=r.choice((2, 3)))
        elif kind == 1:
            # A closed periodic spline: its control points wrap around, its knots are uniform.
            s = msp.add_spline()
            s.apply_construction_tool(closed_uniform_bspline(points, order=4))
            s.closed = True
        elif kind == 2:
            weights = [r.uniform(0.3, 3) for _ in points]
            msp.add_rational_spline(points, weights, degree=3)
        else:
            s = msp.add_spline(points[:6])
            if r.random() < 0.5:
                s.dxf.start_tangent = (1, 0, 0)
                s.dxf.end_tangent = (0, 1, 0)
    doc.saveas(out)


if __name__ == "__main__":
    main()
