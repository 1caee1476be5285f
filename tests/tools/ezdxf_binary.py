"""Saves each DXF file given after the output folder twice with ezdxf: as text (NAME.asc.dxf)
and as binary DXF (NAME.bin.dxf). Files that ezdxf cannot read are named on stderr and left
out."""
import os
import sys

import ezdxf
from ezdxf import recover


def main():
    out = sys.argv[1]
    for path in sys.argv[2:]:
        stem = os.path.splitext(os.path.basename(path))[0]
        try:
            doc = ezdxf.readfile(path)
        except Exception:
            try:
                doc, _ = recover.readfile(path)
            except Exception as error:
                print(f"{stem}: not read: {error}", file=sys.stderr)
                continue
        try:
            doc.saveas(os.path.join(out, stem + ".asc.dxf"))
            doc.saveas(os.path.join(out, stem + ".bin.dxf"), fmt="bin")
        except Exception as error:
            print(f"{stem}: not saved: {error}", file=sys.stderr)
            for suffix in (".asc.dxf", ".bin.dxf"):
                try:
                    os.remove(os.path.join(out, stem + suffix))
                except OSError:
                    pass


main()
