#!/usr/bin/env python3
"""Writes a seeded, reproducible R2000 drawing of mixed entities for the benchmarks.

    gen_drawing.py OUT.dxf [--size-mb 100 | --entities N] [--seed 1] [--layers 20] [--no-extents]

The skeleton (HEADER with $EXTMIN/$EXTMAX, CLASSES, TABLES with the layers, BLOCKS with
nested block definitions, OBJECTS) comes from ezdxf, so that the file is one that ezdxf,
GDAL and dxflib read as a matter of course. The ENTITIES section is written as plain text,
which is much faster than building a 100 MB document in memory: every entity kind the
filter reads (LINE, POINT, ARC, CIRCLE, ELLIPSE, 3DFACE, SOLID, TRACE, LWPOLYLINE,
POLYLINE 2-D and 3-D with VERTEX/SEQEND, polyface meshes, TEXT, MTEXT, INSERT single and
as arrays of nested blocks), spread over the layers, with handles, owners and subclass
markers as an R2000 writer puts them. Every point lies inside the header extents, so the
clip test keeps everything. The same seed and arguments give the same bytes.
"""
import argparse
import io
import math
import random
import sys

import ezdxf

EXT_MIN = (0.0, 0.0, 0.0)
EXT_MAX = (10000.0, 10000.0, 100.0)
MODEL_SPACE_OWNER = None  # set from the skeleton
FIRST_HANDLE = 0x100000
HANDSEED = "FFFFFFF"

WORDS = ("ROOM", "OFFICE", "STAIR", "LIFT", "KITCHEN", "WC", "STORE", "PLANT", "HALL",
         "LOBBY", "LAB", "ARCHIVE", "SERVER", "CORRIDOR", "M8 BOLT", "SECTION A-A", "DETAIL 3",
         "LEVEL +3.250", "FIRE EXIT", "%%UNOTES", "REV C", "GRID 12", "Ø 40 H7", "1:50")

# Blocks: name, base point, content. B_TABLE holds chairs, B_ROOM holds a table and a
# door: three levels of nesting.
BLOCK_NAMES = ("B_DOOR", "B_WINDOW", "B_CHAIR", "B_TABLE", "B_ROOM", "B_BOLT", "B_TAG")

# Entity kinds with their weights (share of entities written).
KINDS = (
    ("LINE", 30), ("LWPOLYLINE", 12), ("TEXT", 9), ("CIRCLE", 7), ("ARC", 7), ("POINT", 5),
    ("MTEXT", 4), ("INSERT", 4), ("ELLIPSE", 3), ("3DFACE", 3), ("SOLID", 3), ("POLYLINE2D", 3),
    ("TRACE", 2), ("POLYLINE3D", 2), ("INSERTARRAY", 1), ("POLYFACE", 1),
)


def build_skeleton(layers, extents):
    ezdxf.options.write_fixed_meta_data_for_testing = True
    doc = ezdxf.new("R2000")
    doc.header["$HANDSEED"] = HANDSEED
    if extents:
        # ezdxf writes the header extents from the model space's own on saving.
        doc.modelspace().dxf.extmin = EXT_MIN
        doc.modelspace().dxf.extmax = EXT_MAX
    rng = random.Random(12345)
    for i in range(layers):
        doc.layers.add(layer_name(i), color=1 + rng.randrange(255))

    door = doc.blocks.new("B_DOOR", base_point=(0, 0))
    door.add_line((0, 0), (0, 9))
    door.add_arc((0, 0), 9, 0, 90)
    window = doc.blocks.new("B_WINDOW", base_point=(0, 0))
    window.add_lwpolyline([(0, 0), (12, 0), (12, 1.5), (0, 1.5)], close=True)
    window.add_line((0, 0.75), (12, 0.75))
    chair = doc.blocks.new("B_CHAIR", base_point=(2, 2))
    chair.add_lwpolyline([(0, 0), (4, 0), (4, 4), (0, 4)], close=True)
    chair.add_circle((2, 2), 1.2)
    table = doc.blocks.new("B_TABLE", base_point=(6, 6))
    table.add_circle((6, 6), 4)
    for k in range(4):
        a = math.radians(90 * k)
        table.add_blockref("B_CHAIR", (6 + 6 * math.cos(a), 6 + 6 * math.sin(a)),
                           dxfattribs={"rotation": 90 * k})
    room = doc.blocks.new("B_ROOM", base_point=(0, 0))
    room.add_lwpolyline([(0, 0), (40, 0), (40, 30), (0, 30)], close=True)
    room.add_blockref("B_TABLE", (20, 15))
    room.add_blockref("B_DOOR", (5, 0))
    room.add_text("ROOM", dxfattribs={"insert": (2, 26), "height": 2})
    bolt = doc.blocks.new("B_BOLT", base_point=(0, 0))
    bolt.add_circle((0, 0), 2)
    bolt.add_polyline2d([(2.5 * math.cos(math.radians(60 * k)), 2.5 * math.sin(math.radians(60 * k)))
                         for k in range(6)], close=True)
    bolt.add_text("M8", dxfattribs={"insert": (3, 3), "height": 1})
    tag = doc.blocks.new("B_TAG", base_point=(0, 0))
    tag.add_solid([(0, 0), (3, 0), (0, 3), (3, 3)])
    tag.add_text("TAG", dxfattribs={"insert": (4, 0), "height": 1.5})
    tag.add_mtext("LINE ONE\\PLINE TWO", dxfattribs={"insert": (4, -2), "char_height": 1})

    stream = io.StringIO()
    doc.write(stream)
    return stream.getvalue(), doc.modelspace().layout_key


def layer_name(i):
    return "LAYER_%05d" % i


class Writer:
    def __init__(self, out, rng, layers, owner):
        self.out = out
        self.rng = rng
        self.layers = layers
        self.owner = owner
        self.handle = FIRST_HANDLE
        self.parts = []
        self.counts = {}

    def flush(self):
        if self.parts:
            self.out.write("".join(self.parts))
            self.parts = []

    def next_handle(self):
        self.handle += 1
        return "%X" % self.handle

    def head(self, name, layer, colour, owner=None):
        h = self.next_handle()
        p = self.parts
        p.append("  0\n%s\n  5\n%s\n330\n%s\n100\nAcDbEntity\n  8\n%s\n" % (name, h, owner or self.owner, layer))
        if colour:
            p.append(" 62\n%d\n" % colour)
        return h

    # Random values, always drawn in the same order whatever the layer count, so that the
    # same seed gives the same entities with 20 or 20,000 layers.
    def common(self):
        r = self.rng
        layer = layer_name(int(r.random() * self.layers))
        colour = 1 + int(r.random() * 255) if r.random() < 0.3 else 0
        return layer, colour

    def xy(self, margin=200.0):
        r = self.rng
        return (margin + r.random() * (EXT_MAX[0] - 2 * margin), margin + r.random() * (EXT_MAX[1] - 2 * margin))

    def z(self):
        return self.rng.random() * 50.0

    def point(self, code, x, y, z):
        self.parts.append("%3d\n%.6f\n%3d\n%.6f\n%3d\n%.6f\n" % (code, x, code + 10, y, code + 20, z))

    def write(self, kind):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        getattr(self, "e_" + kind)()

    def e_LINE(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        self.head("LINE", layer, colour)
        self.parts.append("100\nAcDbLine\n")
        self.point(10, x, y, 0.0)
        self.point(11, x + r.uniform(-150, 150), y + r.uniform(-150, 150), 0.0)

    def e_POINT(self):
        layer, colour = self.common()
        x, y = self.xy()
        self.head("POINT", layer, colour)
        self.parts.append("100\nAcDbPoint\n")
        self.point(10, x, y, self.z())

    def e_CIRCLE(self):
        layer, colour = self.common()
        x, y = self.xy()
        self.head("CIRCLE", layer, colour)
        self.parts.append("100\nAcDbCircle\n")
        self.point(10, x, y, 0.0)
        self.parts.append(" 40\n%.6f\n" % self.rng.uniform(1, 150))

    def e_ARC(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        self.head("ARC", layer, colour)
        self.parts.append("100\nAcDbCircle\n")
        self.point(10, x, y, 0.0)
        start = r.uniform(0, 360)
        self.parts.append(" 40\n%.6f\n100\nAcDbArc\n 50\n%.6f\n 51\n%.6f\n" %
                          (r.uniform(1, 150), start, (start + r.uniform(10, 300)) % 360))

    def e_ELLIPSE(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        self.head("ELLIPSE", layer, colour)
        self.parts.append("100\nAcDbEllipse\n")
        self.point(10, x, y, 0.0)
        a = r.uniform(0, math.pi)
        major = r.uniform(5, 150)
        self.point(11, major * math.cos(a), major * math.sin(a), 0.0)
        self.parts.append(" 40\n%.6f\n 41\n%.6f\n 42\n%.6f\n" %
                          (r.uniform(0.2, 1.0), 0.0, 2 * math.pi if r.random() < 0.5 else r.uniform(1, 6)))

    def corners(self, name, subclass):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        self.head(name, layer, colour)
        self.parts.append("100\n%s\n" % subclass)
        z = self.z() if name == "3DFACE" else 0.0
        for k in range(4):
            self.point(10 + k, x + r.uniform(-80, 80), y + r.uniform(-80, 80), z)

    def e_3DFACE(self):
        self.corners("3DFACE", "AcDbFace")

    def e_SOLID(self):
        self.corners("SOLID", "AcDbTrace")

    def e_TRACE(self):
        self.corners("TRACE", "AcDbTrace")

    def e_LWPOLYLINE(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        n = 3 + int(r.random() * 10)
        closed = 1 if r.random() < 0.5 else 0
        self.head("LWPOLYLINE", layer, colour)
        p = self.parts
        p.append("100\nAcDbPolyline\n 90\n%d\n 70\n%d\n 43\n0.0\n" % (n, closed))
        for _ in range(n):
            x += r.uniform(-60, 60)
            y += r.uniform(-60, 60)
            p.append(" 10\n%.6f\n 20\n%.6f\n" % (x, y))

    def polyline(self, subclass, flags, vertex_subclass, vertex_flags, three_d):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        n = 3 + int(r.random() * 8)
        h = self.head("POLYLINE", layer, colour)
        p = self.parts
        p.append("100\n%s\n 66\n1\n" % subclass)
        self.point(10, 0.0, 0.0, 0.0)
        p.append(" 70\n%d\n" % flags)
        for _ in range(n):
            x += r.uniform(-60, 60)
            y += r.uniform(-60, 60)
            self.head("VERTEX", layer, 0, owner=h)
            p.append("100\nAcDbVertex\n100\n%s\n" % vertex_subclass)
            self.point(10, x, y, self.z() if three_d else 0.0)
            if vertex_flags:
                p.append(" 70\n%d\n" % vertex_flags)
        self.head("SEQEND", layer, 0, owner=h)

    def e_POLYLINE2D(self):
        self.polyline("AcDb2dPolyline", 1 if self.rng.random() < 0.5 else 0, "AcDb2dVertex", 0, False)

    def e_POLYLINE3D(self):
        self.polyline("AcDb3dPolyline", 8, "AcDb3dPolylineVertex", 32, True)

    def e_POLYFACE(self):
        # A box: eight vertices, six quadrilateral faces.
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        sx, sy, sz = r.uniform(5, 80), r.uniform(5, 80), r.uniform(5, 40)
        h = self.head("POLYLINE", layer, colour)
        p = self.parts
        p.append("100\nAcDbPolyFaceMesh\n 66\n1\n")
        self.point(10, 0.0, 0.0, 0.0)
        p.append(" 70\n64\n 71\n8\n 72\n6\n")
        for k in range(8):
            self.head("VERTEX", layer, 0, owner=h)
            p.append("100\nAcDbVertex\n100\nAcDbPolyFaceMeshVertex\n")
            self.point(10, x + sx * (k & 1), y + sy * ((k >> 1) & 1), sz * (k >> 2))
            p.append(" 70\n192\n")
        for face in ((1, 2, 4, 3), (5, 6, 8, 7), (1, 2, 6, 5), (3, 4, 8, 7), (1, 3, 7, 5), (2, 4, 8, 6)):
            self.head("VERTEX", layer, 0, owner=h)
            p.append("100\nAcDbVertex\n100\nAcDbFaceRecord\n")
            self.point(10, 0.0, 0.0, 0.0)
            p.append(" 70\n128\n 71\n%d\n 72\n%d\n 73\n%d\n 74\n%d\n" % face)
        self.head("SEQEND", layer, 0, owner=h)

    def e_TEXT(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        text = WORDS[int(r.random() * len(WORDS))]
        if r.random() < 0.5:
            text += " %d" % int(r.random() * 1000)
        self.head("TEXT", layer, colour)
        self.parts.append("100\nAcDbText\n")
        self.point(10, x, y, 0.0)
        self.parts.append(" 40\n%.6f\n  1\n%s\n 50\n%.6f\n100\nAcDbText\n" %
                          (r.uniform(1, 20), text, r.choice((0.0, 0.0, 90.0, r.uniform(0, 360)))))

    def e_MTEXT(self):
        layer, colour = self.common()
        x, y = self.xy()
        r = self.rng
        lines = [WORDS[int(r.random() * len(WORDS))] for _ in range(1 + int(r.random() * 4))]
        self.head("MTEXT", layer, colour)
        self.parts.append("100\nAcDbMText\n")
        self.point(10, x, y, 0.0)
        self.parts.append(" 40\n%.6f\n 41\n%.6f\n 71\n1\n 72\n5\n  1\n%s\n" %
                          (r.uniform(1, 10), r.uniform(20, 200), "\\P".join(lines)))

    def insert(self, array):
        layer, colour = self.common()
        x, y = self.xy(margin=500.0)
        r = self.rng
        name = BLOCK_NAMES[int(r.random() * len(BLOCK_NAMES))]
        scale = r.choice((1.0, 1.0, 0.5, 2.0))
        self.head("INSERT", layer, colour)
        p = self.parts
        p.append("100\nAcDbBlockReference\n  2\n%s\n" % name)
        self.point(10, x, y, 0.0)
        p.append(" 41\n%.6f\n 42\n%.6f\n 43\n%.6f\n 50\n%.6f\n" % (scale, scale, scale, 15.0 * int(r.random() * 24)))
        if array:
            p.append(" 70\n%d\n 71\n%d\n 44\n%.6f\n 45\n%.6f\n" %
                     (2 + int(r.random() * 2), 2 + int(r.random() * 2), 100.0, 100.0))

    def e_INSERT(self):
        self.insert(False)

    def e_INSERTARRAY(self):
        self.insert(True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--size-mb", type=float, default=100.0, help="approximate file size in MB (10^6 bytes)")
    ap.add_argument("--entities", type=int, default=0,
                    help="write exactly this many entities instead of filling --size-mb")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--layers", type=int, default=20)
    ap.add_argument("--no-extents", action="store_true", help="leave $EXTMIN/$EXTMAX out of the HEADER")
    args = ap.parse_args()

    skeleton, owner = build_skeleton(args.layers, not args.no_extents)
    marker = "  0\nSECTION\n  2\nENTITIES\n"
    at = skeleton.index(marker) + len(marker)
    end = skeleton.index("  0\nENDSEC\n", at)
    target = int(args.size_mb * 1e6)

    rng = random.Random(args.seed)
    names = [k for k, _ in KINDS]
    weights = [w for _, w in KINDS]
    cumulative = []
    total = 0
    for w in weights:
        total += w
        cumulative.append(total)

    with open(args.out, "w", newline="\n") as out:
        out.write(skeleton[:at])
        out.write(skeleton[at:end])  # what ezdxf put there (nothing, normally)
        w = Writer(out, rng, args.layers, owner)
        written = len(skeleton)
        left = args.entities
        while (written < target) if not args.entities else (left > 0):
            batch = 200 if not args.entities else min(200, left)
            left -= batch
            for _ in range(batch):
                pick = rng.random() * total
                k = 0
                while cumulative[k] <= pick:
                    k += 1
                w.write(names[k])
            chunk = "".join(w.parts)
            w.parts = []
            out.write(chunk)
            written += len(chunk)
        out.write(skeleton[end:])
    summary = ", ".join("%s %d" % (k, w.counts.get(k, 0)) for k in names)
    print("%s: %.1f MB, %d layers, entities: %s" % (args.out, written / 1e6, args.layers, summary), file=sys.stderr)


if __name__ == "__main__":
    main()
