#!/usr/bin/env python3
"""The world-coordinate LINE segments that ezdxf finds in a DXF file's model space, with
every INSERT exploded recursively, for the INSERT cross-check (tests/insert_ezdxf_test.cpp).

Usage: ezdxf_lines.py FILE

Prints one segment per line, "R x1 y1 z1 x2 y2 z2", each a segment the filter must have
drawn. Lines starting with "#" are notes.

The segments are ezdxf's, from Insert.multi_insert() and Insert.virtual_entities(); what
is left out follows the filter's documented reading, not DXF:
- rotations of INSERTs are truncated toward zero to whole degrees first;
- an INSERT inside a block that names a block defined later in the file (or the block
  itself) adds nothing, nor does an INSERT of an undefined block or one whose group 62 is
  negative; the first definition of a block name wins;
- entities with a negative colour of their own are not drawn, nor by-layer or by-block
  ones on a switched-off layer; an entity on layer 0 of a block is on the layer of the
  INSERT that places it (the outer INSERT's when that INSERT is on layer 0 too);
Header extents drop nothing: a segment outside them is drawn all the same.
ezdxf 0.18 does not scale the spacing of an array INSERT nested in a block when the outer
INSERT scales the block, so arrays inside blocks are first replaced by their single copies
(multi_insert()) in the block definition itself, where no scaling applies yet.
"""
import math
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


def scan_file(pairs):
    """Block order: the first definition of each name, as the filter stores them (a BLOCK
    pair with group code 0 inside the BLOCKS section)."""
    order = {}
    section = None
    i = 0
    n = len(pairs)
    while i < n:
        code, value = pairs[i]
        upper = value.upper()
        if section is None and upper == "SECTION" and i + 1 < n:
            section = pairs[i + 1][1].upper()
            i += 2
            continue
        if code == 0 and upper == "ENDSEC":
            section = None
        elif section == "BLOCKS" and code == 0 and upper == "BLOCK":
            name = ""
            j = i + 1
            while j < n and pairs[j][0] != 0:
                if pairs[j][0] in (2, 3):
                    name = pairs[j][1]
                j += 1
            order.setdefault(name.upper(), len(order))
            i = j
            continue
        i += 1
    return order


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
    order = scan_file(read_pairs(path))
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
                    yield e
            elif kind == "INSERT":
                for copy in e.multi_insert():
                    for line in explode(copy, None, None):
                        yield line

    out = []
    for line in model_lines():
        a = line.dxf.start
        b = line.dxf.end
        out.append(f"R {a.x!r} {a.y!r} {a.z!r} {b.x!r} {b.y!r} {b.z!r}")
    print(f"# required {len(out)}")
    print(f"# skipped {len(skipped)}")
    for s in skipped[:20]:
        print(f"# skip {s}")
    print("\n".join(out))


if __name__ == "__main__":
    main()
