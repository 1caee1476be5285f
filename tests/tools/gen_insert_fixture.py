#!/usr/bin/env python3
"""Writes a DXF file full of INSERTs for the INSERT cross-check: nested blocks placed with
base points, whole-degree rotations, uniform, non-uniform and negative scale factors,
extrusion directions (absent, (0, 0, 1), (0, 0, -1) and tilted) and rectangular arrays.

Usage: gen_insert_fixture.py OUT.dxf [SEED]

The same seed gives the same file. Only LINE, ARC and CIRCLE entities are drawn, so every
line object of the loaded drawing comes from a LINE. Two things are kept within what
ezdxf can represent exactly: a non-uniform scale is only applied to blocks without nested
INSERTs (a nested INSERT under a non-uniform scale and a turn is no longer orthogonal),
and arrays have non-zero spacings (ezdxf yields one copy per distinct position).
"""
import random
import sys

import ezdxf

EXTENT = 200.0


def random_point(rng, size):
    return (rng.uniform(-size, size), rng.uniform(-size, size), rng.uniform(-size / 4, size / 4))


def random_extrusion(rng):
    choice = rng.randrange(6)
    if choice == 0:
        return None
    if choice == 1:
        return (0.0, 0.0, 1.0)
    if choice == 2:
        return (0.0, 0.0, -1.0)
    if choice == 3:
        # Close to z: the arbitrary-axis rule takes the world y axis.
        return (rng.uniform(-0.01, 0.01), rng.uniform(-0.01, 0.01), rng.choice((1.0, -1.0)))
    v = [rng.uniform(-1, 1) for _ in range(3)]
    return tuple(v) if any(abs(c) > 0.1 for c in v) else (0.3, -0.5, 0.8)


def placement(rng, uniform_only):
    attribs = {"rotation": float(rng.randrange(-360, 361))}
    if rng.random() < 0.3:
        # A fraction of a degree that the filter drops; ezdxf is given the truncated value.
        attribs["rotation"] += rng.choice((0.4, -0.6))
    if uniform_only:
        s = rng.choice((1.0, 1.5, 0.5, -1.0, -2.0))
        attribs.update(xscale=s, yscale=s, zscale=abs(s))
    else:
        attribs.update(xscale=rng.choice((1.0, 2.0, -1.0, 0.5, -3.0)),
                       yscale=rng.choice((1.0, 0.5, -1.0, 2.5)),
                       zscale=rng.choice((1.0, 2.0, -1.0)))
    extrusion = random_extrusion(rng)
    if extrusion is not None:
        attribs["extrusion"] = extrusion
    if rng.random() < 0.35:
        attribs.update(column_count=rng.randrange(1, 4), row_count=rng.randrange(1, 4),
                       column_spacing=rng.choice((3.0, -4.5, 7.25)),
                       row_spacing=rng.choice((2.0, 5.5, -6.0)))
    return attribs


def main():
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    rng = random.Random(seed)
    doc = ezdxf.new("R2000")
    doc.layers.add("PARTS", color=3)
    msp = doc.modelspace()

    # Leaf blocks: lines (and an arc and a circle that the check does not compare).
    leaves = []
    for i in range(3):
        base = random_point(rng, 10)
        block = doc.blocks.new(f"LEAF{i}", base_point=base)
        for _ in range(rng.randrange(2, 6)):
            block.add_line(random_point(rng, 12), random_point(rng, 12),
                           dxfattribs={"layer": rng.choice(("0", "PARTS"))})
        block.add_arc((0, 0), 2.0, 10, 100)
        block.add_circle((1, 1), 1.5)
        leaves.append(block.name)

    # Blocks of blocks: each holds INSERTs of the blocks before it, with uniform scales.
    composites = []
    for i in range(3):
        block = doc.blocks.new(f"NEST{i}", base_point=random_point(rng, 5))
        block.add_line((0, 0, 0), (1, 2, 0))
        for _ in range(rng.randrange(2, 4)):
            name = rng.choice(leaves + composites)
            block.add_blockref(name, random_point(rng, 20), dxfattribs=placement(rng, True))
        composites.append(block.name)

    for _ in range(30):
        name = rng.choice(leaves + composites)
        attribs = placement(rng, name in composites)
        msp.add_blockref(name, random_point(rng, 150), dxfattribs=attribs)
    for _ in range(5):
        msp.add_line(random_point(rng, 150), random_point(rng, 150))

    # Header extents that do not hold every copy: none of them may be lost. On save ezdxf
    # writes the header extents from the model space's own.
    msp.dxf.extmin = (-EXTENT, -EXTENT, -EXTENT / 2)
    msp.dxf.extmax = (EXTENT, EXTENT, EXTENT / 2)
    doc.saveas(out)


if __name__ == "__main__":
    main()
