#!/usr/bin/env python3
"""Writes a DXF file of nested blocks whose lines and INSERTs take every kind of colour
(absent, by layer 256, by block 0, explicit) on layer 0, on coloured layers and on a
switched-off layer, for the colour cross-check with ezdxf (tests/colour_ezdxf_test.cpp).
Every line lies apart from the others, so that each copy can be told by its position.

Usage: gen_colour_fixture.py OUT.dxf [SEED]

Left out on purpose: an entity with an explicit colour on a switched-off layer of its own,
which the filter draws (the colour is the entity's) and CAD programs hide.
"""
import random
import sys

import ezdxf

LAYERS = ("0", "RED", "GREEN", "OFF")


def colour_attribs(rng, layer, allow_explicit=True):
    """Group 62 for an entity on that layer: absent, 256, 0 or an explicit colour."""
    choices = ["absent", 256, 0]
    if allow_explicit and layer != "OFF":
        choices.append(rng.randrange(1, 256))
    choice = rng.choice(choices)
    attribs = {"layer": layer}
    if choice != "absent":
        attribs["color"] = choice
    return attribs


def main():
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    rng = random.Random(seed)
    doc = ezdxf.new("R2000")
    doc.layers.get("0").color = rng.choice((2, 7, 30))
    doc.layers.add("RED", color=1)
    doc.layers.add("GREEN", color=3)
    off = doc.layers.add("OFF", color=5)
    off.off()  # a negative colour number in the LAYER table
    msp = doc.modelspace()

    # Leaf blocks: short lines, one apart from the next.
    blocks = []
    for i in range(4):
        block = doc.blocks.new(f"LEAF{i}")
        for k in range(6):
            layer = rng.choice(LAYERS)
            block.add_line((k * 2.0, i * 0.25), (k * 2.0 + 1.0, i * 0.25 + 0.125),
                           dxfattribs=colour_attribs(rng, layer))
        blocks.append(block.name)

    # Blocks of blocks, two levels deep: INSERTs of every layer and colour kind.
    for i in range(4):
        block = doc.blocks.new(f"NEST{i}")
        block.add_line((0, 3 + i * 0.25), (1, 3.125 + i * 0.25),
                       dxfattribs=colour_attribs(rng, rng.choice(LAYERS)))
        for k in range(3):
            name = rng.choice(blocks)
            attribs = colour_attribs(rng, rng.choice(LAYERS))
            block.add_blockref(name, (0, 10 * (k + 1)), dxfattribs=attribs)
        blocks.append(block.name)

    # The model space: each INSERT at a place of its own.
    for k in range(40):
        name = rng.choice(blocks)
        attribs = colour_attribs(rng, rng.choice(LAYERS))
        msp.add_blockref(name, (1000.0 * (k % 8), 1000.0 * (k // 8)), dxfattribs=attribs)
    for k in range(8):
        layer = rng.choice(LAYERS)
        msp.add_line((-500.0, 100.0 * k), (-400.0, 100.0 * k + 10),
                     dxfattribs=colour_attribs(rng, layer))
    doc.saveas(out)


if __name__ == "__main__":
    main()
