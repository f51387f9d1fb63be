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


# Each file gets a family name of its own, so that a font built from a file's first family
# with the default weight draws that file's face (the medium and bold faces would otherwise
# share the regular face's family and lose to it).
FAMILIES = {
    "Medium": "Noto Sans CJK SC Medium",
    "Bold": "Noto Sans CJK SC Bold",
    "Regular": "Noto Sans CJK SC",
}


def rename(font, family):
    name = font["name"]
    name.names = [rec for rec in name.names if rec.nameID not in (16, 17)]
    for rec in name.names:
        if rec.nameID == 1:
            rec.string = family
        elif rec.nameID == 2:
            rec.string = "Regular"
    font["OS/2"].fsSelection &= ~0x0021  # neither bold nor italic within its own family
    font["OS/2"].fsSelection |= 0x0040   # the family's regular face
    font["head"].macStyle = 0


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for weight, src in SOURCES.items():
        dst = os.path.join(out_dir, "SourceHanSansCN-%s.otf" % weight)
        tmp = dst + ".part"
        face = sc_face(TTCollection(src, lazy=True))
        rename(face, FAMILIES[weight])
        face.save(tmp)
        os.replace(tmp, dst)


if __name__ == "__main__":
    main()
