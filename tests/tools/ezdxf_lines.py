#!/usr/bin/env python3
"""The world-coordinate LINE segments that ezdxf finds in a DXF file's model space, with
every INSERT exploded recursively, for the INSERT cross-check (tests/insert_ezdxf_test.cpp).

Usage: ezdxf_lines.py FILE

Prints one segment per line, "R x1 y1 z1 x2 y2 z2" for a segment the filter must have
drawn and "O ..." for one it may or may not have (an end within rounding of the header
extents). Lines starting with "#" are notes.

The segments are ezdxf's, from Insert.multi_insert() and Insert.virtual_entities(); what
is left out follows the filter's documented reading, not DXF:
- rotations of INSERTs are truncated toward zero to whole degrees first;
- an INSERT inside a block that names a block defined later in the file (or the block
  itself) adds nothing, nor does an INSERT of an undefined block or one whose group 62 is
  negative; the first definition of a block name wins;
- entities with a negative colour of their own are not drawn, nor by-layer or by-block
  ones on a switched-off layer; an entity on layer 0 of a block is on the layer of the
  INSERT that places it (the outer INSERT's when that INSERT is on layer 0 too);
- when the HEADER gives both $EXTMIN and $EXTMAX, a model-space segment with an end
  outside that box is dropped (clip test).
ezdxf 0.18 does not scale the spacing of an array INSERT nested in a block when the outer
INSERT scales the block, so arrays inside blocks are first replaced by their single copies
(multi_insert()) in the block definition itself, where no scaling applies yet.
"""
import math
import struct
import sys

import ezdxf
from ezdxf import recover

COLOUR_ABSENT = -20


def read_pairs(path):
    """The file's (code, value) pairs as the filter's group reader sees them."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").splitlines()
    pairs = []
    for i in range(0, len(lines) - 1, 2):
        try:
            code = int(lines[i].strip())
        except ValueError:
            code = 0
        pairs.append((code, lines[i + 1].strip()))
    return pairs


def float32(value):
    """The value as the filter holds it, a 32-bit float (infinite beyond its range)."""
    try:
        return struct.unpack("f", struct.pack("f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


def usable(low, high):
    """The filter's test of header extents: finite, ordered, some width and some height."""
    if not all(math.isfinite(v) for v in low + high):
        return False
    if any(low[k] > high[k] for k in range(3)):
        return False
    return low[0] != high[0] and low[1] != high[1]


def scan_file(pairs):
    """Block order (first definition of each name) and the clip box of the header, if any.

    The header is read as the filter reads it: one point for both variables, so that a
    coordinate a variable does not give keeps the value before; the box counts once both
    variables have been seen and the box is usable, and the section ends there."""
    order = {}
    section = None
    extents = {}
    box = None
    point = [0.0, 0.0, 0.0]
    i = 0
    n = len(pairs)
    while i < n:
        code, value = pairs[i]
        upper = value.upper()
        if upper == "SECTION" and i + 1 < n:
            section = pairs[i + 1][1].upper()
            i += 2
            continue
        if upper == "ENDSEC":
            section = None
        elif section == "BLOCKS" and upper == "BLOCK":
            name = ""
            j = i + 1
            while j < n and pairs[j][0] != 0:
                if pairs[j][0] in (2, 3):
                    name = pairs[j][1]
                j += 1
            order.setdefault(name.upper(), len(order))
            i = j
            continue
        elif section == "HEADER" and box is None and code != 0 and upper in ("$EXTMIN", "$EXTMAX"):
            j = i + 1
            while j < n and pairs[j][0] not in (9, 0):
                c = pairs[j][0]
                if c in (10, 20, 30):
                    point[c // 10 - 1] = float32(float(pairs[j][1]))
                j += 1
            extents[upper] = list(point)
            if len(extents) == 2 and usable(extents["$EXTMIN"], extents["$EXTMAX"]):
                box = (extents["$EXTMIN"], extents["$EXTMAX"])
            i = j
            continue
        i += 1
    return order, box


class Colours:
    """The filter's colour resolution, reduced to "is it drawn"."""

    def __init__(self, doc):
        self.layers = {}
        for layer in doc.layers:
            name = layer.dxf.name.upper()
            if name not in self.layers:
                self.layers[name] = layer.dxf.get("color", 7)

    def lookup(self, layer):
        return self.layers.get(layer.upper(), 7)

    def drawn(self, entity, level, insert_layer="0"):
        """level 1: an entity of the model space; level 0: one of a block placed by an
        INSERT whose layer (after layer 0 took the outer INSERT's) is insert_layer. A
        negative colour of its own hides an entity; by layer or by block, so does a
        switched-off layer; an entity on layer 0 of a block is on the INSERT's layer."""
        colour = entity.dxf.get("color", COLOUR_ABSENT)
        layer = entity.dxf.get("layer", "")
        if colour < 0 and colour != COLOUR_ABSENT:
            return False
        if level == 0 and layer == "0":
            return self.lookup(insert_layer) >= 0
        if colour in (0, 256, COLOUR_ABSENT):
            return self.lookup(layer) >= 0
        return True


def prepare(doc):
    """Whole-degree rotations everywhere; arrays inside blocks become single INSERTs."""
    layouts = [doc.modelspace()] + [b for b in doc.blocks if not b.is_any_layout]
    for layout in layouts:
        for e in layout.query("INSERT"):
            e.dxf.rotation = math.trunc(e.dxf.get("rotation", 0.0))
    for block in doc.blocks:
        if block.is_any_layout:
            continue
        for e in list(block.query("INSERT")):
            if (e.dxf.get("row_count", 1), e.dxf.get("column_count", 1)) == (1, 1):
                continue
            for copy in e.multi_insert():
                doc.entitydb.add(copy)
                block.add_entity(copy)
            block.delete_entity(e)


def main():
    path = sys.argv[1]
    try:
        doc = ezdxf.readfile(path)
    except ezdxf.DXFStructureError:
        doc, _ = recover.readfile(path)
    order, box = scan_file(read_pairs(path))
    colours = Colours(doc)
    prepare(doc)
    skipped = []

    def note_skip(entity, reason):
        skipped.append(f"{entity.dxftype()}: {reason}")

    def explode(insert, container, outer_layer):
        """LINEs of one INSERT (without arrays), in world coordinates. An INSERT on layer 0
        inside a block is on the layer of the INSERT that places that block."""
        name = insert.dxf.get("name", "").upper()
        index = order.get(name)
        if index is None or doc.blocks.get(insert.dxf.get("name", "")) is None:
            return
        if container is not None and index >= container:
            return
        colour = insert.dxf.get("color", COLOUR_ABSENT)
        if colour < 0 and colour != COLOUR_ABSENT:
            return
        layer = insert.dxf.get("layer", "")
        if layer == "0" and outer_layer is not None:
            layer = outer_layer
        for e in insert.virtual_entities(skipped_entity_callback=note_skip):
            kind = e.dxftype()
            if kind == "LINE":
                if colours.drawn(e, 0, layer):
                    yield e
            elif kind == "INSERT":
                yield from explode(e, index, layer)

    def model_lines():
        msp = doc.modelspace()
        for e in msp:
            kind = e.dxftype()
            if kind == "LINE":
                if colours.drawn(e, 1):
                    yield e, True
            elif kind == "INSERT":
                for copy in e.multi_insert():
                    for line in explode(copy, None, None):
                        yield line, False

    def place(point, exact):
        """'R' inside the box, 'X' outside, 'O' within rounding of one of its faces.

        A LINE of the model space is compared as the filter compares it, in 32-bit floats;
        a copy made by an INSERT went through arithmetic of its own on either side, so
        near a face it may land on either side of it (exactly on the face is inside)."""
        if box is None:
            return "R"
        state = "R"
        for k in range(3):
            low, high = box[0][k], box[1][k]
            if exact:
                v = float32(point[k])
                if v < low or v > high:
                    return "X"
                continue
            v = point[k]
            margin = 1e-5 * max(1.0, abs(low), abs(high), abs(v))
            if v < low - margin or v > high + margin:
                return "X"
            if (v < low + margin and v != low) or (v > high - margin and v != high):
                state = "O"
        return state

    out = []
    counts = {"R": 0, "O": 0, "X": 0}
    for line, exact in model_lines():
        a = line.dxf.start
        b = line.dxf.end
        states = {place(a, exact), place(b, exact)}
        state = "X" if "X" in states else ("O" if "O" in states else "R")
        counts[state] += 1
        if state != "X":
            out.append(f"{state} {a.x!r} {a.y!r} {a.z!r} {b.x!r} {b.y!r} {b.z!r}")
    print(f"# required {counts['R']} optional {counts['O']} clipped {counts['X']}")
    print(f"# skipped {len(skipped)}")
    for s in skipped[:20]:
        print(f"# skip {s}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
