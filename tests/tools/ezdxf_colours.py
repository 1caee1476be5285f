#!/usr/bin/env python3
"""The LINE entities that python3-ezdxf's drawing add-on draws from a DXF file's model
space, INSERTs exploded, each with the colour its RenderContext resolves (as CAD programs
do: by layer, by block, layer 0 inside blocks, switched-off layers), for the colour
cross-check (tests/colour_ezdxf_test.cpp).

Usage: ezdxf_colours.py FILE

Prints "P n #rrggbb" for each of the palette entries 1 to 255 as ezdxf draws them (so that the
check compares colour numbers through one palette), then "L x1 y1 z1 x2 y2 z2 #rrggbb"
for each LINE drawn. True colours (group 420), which the filter does not read, are
dropped first; lines starting with "#" are notes.
"""
import sys

import ezdxf
from ezdxf import recover
from ezdxf.addons.drawing.debug_backend import BasicBackend
from ezdxf.addons.drawing.frontend import Frontend
from ezdxf.addons.drawing.properties import RenderContext


class LineRecorder(Frontend):
    def __init__(self, ctx, out):
        super().__init__(ctx, out)
        self.lines = []

    def draw_line_entity(self, entity, properties):
        if entity.dxftype() == "LINE":
            self.lines.append((entity.dxf.start, entity.dxf.end, properties.color[:7]))
        super().draw_line_entity(entity, properties)


def main():
    path = sys.argv[1]
    try:
        doc = ezdxf.readfile(path)
    except ezdxf.DXFStructureError:
        doc, _ = recover.readfile(path)
    # The filter reads colour numbers only: true colours (group 420) are dropped, so that
    # ezdxf resolves the same colour numbers.
    dropped = 0
    for layer in doc.layers:
        if layer.dxf.hasattr("true_color"):
            layer.dxf.discard("true_color")
            dropped += 1
    for layout in [doc.modelspace()] + list(doc.blocks):
        for e in layout:
            if e.dxf.hasattr("true_color"):
                e.dxf.discard("true_color")
                dropped += 1
    print(f"# true colours dropped {dropped}")
    ctx = RenderContext(doc)
    ctx.set_current_layout(doc.modelspace())
    for n in range(1, 256):
        print(f"P {n} {ctx._aci_to_true_color(n)[:7]}")
    frontend = LineRecorder(ctx, BasicBackend())
    frontend.draw_layout(doc.modelspace(), finalize=True)
    for a, b, colour in frontend.lines:
        print(f"L {a.x!r} {a.y!r} {a.z!r} {b.x!r} {b.y!r} {b.z!r} {colour}")


if __name__ == "__main__":
    main()
