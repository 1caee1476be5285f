#!/usr/bin/env python3
"""The model space's curves as python3-ezdxf flattens them, in world coordinates seen from
above, for the cross-check of CAD-faithful drawing (tests/cad_ezdxf_test.cpp).

Usage: ezdxf_curves.py FILE

Prints one curve per line: "KIND SIZE x1 y1 x2 y2 ..." (a POINT has one point). SIZE is
what the chord rule of a flattened curve is relative to: the major axis of an ELLIPSE
(twice its larger semi-axis), the diameter of an ARC or CIRCLE, the diagonal of a SPLINE's
control points, and the extent of the curve itself for everything else. The curves are
those of LINE, POINT, ARC, CIRCLE, ELLIPSE, SPLINE, LWPOLYLINE, POLYLINE (2-D and 3-D,
with bulges, as ezdxf's path module builds them), the edges of 3DFACE, the lines of a
pattern HATCH and the boundary of any other HATCH (ezdxf's hatching module), the vertices of
LEADER, and the same inside
every INSERT, exploded recursively with ezdxf's virtual_entities(). Entities of paper space
and of frozen or switched-off layers are left out, as are entities with a negative colour.
Each curve is flattened to within 1/4000 of its own size. An ELLIPSE whose parameters are
a whole turn apart but for rounding is the whole ellipse. Lines starting with "#" are notes.
"""
import math
import sys

import ezdxf
from ezdxf import path as ezpath
from ezdxf import recover
from ezdxf.render import hatching

KINDS = {"LINE", "POINT", "ARC", "CIRCLE", "ELLIPSE", "SPLINE", "LWPOLYLINE", "POLYLINE", "3DFACE",
         "HATCH", "LEADER"}


def size_of(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return math.hypot(max(xs) - min(xs), max(ys) - min(ys)) if points else 0.0


def rough(e):
    """A first, coarse flattening, to learn the curve's size."""
    kind = e.dxftype()
    if kind in ("ARC", "CIRCLE"):
        return list(e.flattening(e.dxf.radius / 100 if e.dxf.radius > 0 else 1))
    if kind == "ELLIPSE":
        start, end = e.dxf.start_param, e.dxf.end_param
        if end <= start:
            end += 2 * math.pi
        return list(e.construction_tool().vertices([start + (end - start) * i / 32 for i in range(33)]))
    if kind == "SPLINE":
        tool = e.construction_tool()
        return list(tool.control_points) + list(e.fit_points)
    return []


def whole_by_rounding(e):
    """An ELLIPSE whose parameters are a turn apart but for rounding: ezdxf 0.18 keeps a
    sliver of it when a block is exploded (an end parameter of 6.28318530718 becomes
    4e-13), CAD programs draw it whole."""
    span = (e.dxf.end_param - e.dxf.start_param) % (2 * math.pi)
    return span < 1e-9 or span > 2 * math.pi - 1e-9


def natural_size(e, points):
    kind = e.dxftype()
    if kind == "ELLIPSE":
        a = e.dxf.major_axis.magnitude
        return 2 * max(a, a * e.dxf.ratio)
    if kind in ("ARC", "CIRCLE"):
        return 2 * e.dxf.radius
    if kind == "SPLINE":
        tool = e.construction_tool()
        return size_of(list(tool.control_points)) or size_of(points)
    return size_of(points)


def curves(e):
    kind = e.dxftype()
    if kind == "LINE":
        return [[e.dxf.start, e.dxf.end]]
    if kind == "POINT":
        return [[e.dxf.location]]
    if kind == "3DFACE":
        v = [e.dxf.vtx0, e.dxf.vtx1, e.dxf.vtx2, e.dxf.vtx3]
        return [[v[i], v[(i + 1) % 4]] for i in range(4)]
    if kind == "ELLIPSE" and whole_by_rounding(e):
        tool = e.construction_tool()
        start = e.dxf.start_param
        return [list(tool.vertices([start + 2 * math.pi * i / 2048 for i in range(2049)]))]
    if kind in ("ARC", "CIRCLE", "ELLIPSE", "SPLINE"):
        size = size_of(rough(e)) or 1.0
        distance = size / 4000
        if kind in ("ARC", "CIRCLE"):
            return [list(e.flattening(distance))]
        return [list(e.flattening(distance))]
    if kind == "LEADER":
        return [list(e.vertices)]
    if kind == "HATCH":
        # A pattern as its lines, else (solid, gradient, no pattern lines) the boundary.
        if not e.dxf.solid_fill and e.pattern is not None and e.pattern.lines:
            lines = [[s, t] for s, t in hatching.hatch_entity(e)]
            if lines:
                return lines
        out = []
        for p in hatching.hatch_boundary_paths(e):
            points = list(p.flattening(1.0))
            size = size_of(points) or 1.0
            out.append(list(p.flattening(size / 4000)))
        return out
    if kind in ("LWPOLYLINE", "POLYLINE"):
        if kind == "POLYLINE" and (e.is_polygon_mesh or e.is_poly_face_mesh):
            return []
        p = ezpath.make_path(e)
        points = list(p.flattening(1.0))  # first for the size
        size = size_of(points) or 1.0
        return [list(p.flattening(size / 4000))]
    return []


def main():
    path = sys.argv[1]
    try:
        doc = ezdxf.readfile(path)
    except ezdxf.DXFStructureError:
        doc, _ = recover.readfile(path)
    hidden = set()
    for layer in doc.layers:
        if layer.is_frozen() or layer.dxf.get("color", 7) < 0:
            hidden.add(layer.dxf.name.upper())

    def visible(e):
        if e.dxf.get("color", 256) < 0:
            return False
        return e.dxf.get("layer", "0").upper() not in hidden

    out = []
    skipped = 0

    def walk(entities, depth):
        nonlocal skipped
        for e in entities:
            kind = e.dxftype()
            if not visible(e):
                continue
            if kind == "INSERT":
                if depth > 16:
                    continue
                for copy in e.multi_insert():
                    try:
                        walk(list(copy.virtual_entities()), depth + 1)
                    except Exception:
                        skipped += 1
                continue
            if kind not in KINDS:
                continue
            try:
                for c in curves(e):
                    if c:
                        size = natural_size(e, c)
                        out.append(f"{kind} {size!r} " + " ".join(f"{p[0]!r} {p[1]!r}" for p in c))
            except Exception:
                skipped += 1

    walk(list(doc.modelspace()), 0)
    print(f"# curves {len(out)} skipped {skipped}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
