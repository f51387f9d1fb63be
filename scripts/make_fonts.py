#!/usr/bin/python3
"""Writes Font/SourceHanSansCN-{Medium,Bold,Regular}.otf into the folder given.

Debian ships the typeface only as .ttc collections whose first face is the Japanese one;
the tool needs one Simplified Chinese face per file, so the SC face of each collection
is saved as a plain OpenType file."""
import os
import sys
from fontTools.ttLib import TTCollection

SOURCES = {
    "Medium": "/usr/share/fonts/opentype/noto/NotoSansCJK-Medium.ttc",
    "Bold": "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "Regular": "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
}


def sc_face(collection):
    for font in collection.fonts:
        family = font["name"].getDebugName(16) or font["name"].getDebugName(1) or ""
        if family.endswith("CJK SC"):
            return font
    raise SystemExit("no Simplified Chinese face in the collection")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for weight, src in SOURCES.items():
        dst = os.path.join(out_dir, "SourceHanSansCN-%s.otf" % weight)
        tmp = dst + ".part"
        sc_face(TTCollection(src, lazy=True)).save(tmp)
        os.replace(tmp, dst)


if __name__ == "__main__":
    main()
