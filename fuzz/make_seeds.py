#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ (run from anywhere).

The seeds are small valid inputs plus a few near-misses, so that each fuzzer starts from the
shapes the program really meets."""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def hex_record(rtype, address, data=b""):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return (":" + (body + bytes([checksum])).hex().upper() + "\n").encode()


def ext(upper):
    return hex_record(4, 0, struct.pack(">H", upper))


EOF_RECORD = hex_record(1, 0)


def spihex():
    write("fuzz_spihex", "eof_only", EOF_RECORD)
    small = ext(0) + hex_record(0, 0, bytes(range(16))) + hex_record(0, 16, bytes(range(16, 21)))
    write("fuzz_spihex", "small", small + EOF_RECORD)
    # one full 2048-byte frame followed by a short one in the same region
    full = ext(1) + b"".join(hex_record(0, a, bytes([a >> 5 & 0xFF] * 32))
                             for a in range(0, 2048 + 64, 32))
    write("fuzz_spihex", "full_frame", full + EOF_RECORD)
    # a gap inside a frame (padded), then a record far away (new region)
    gap = ext(0) + hex_record(0, 0x100, b"\x11" * 8) + hex_record(0, 0x110, b"\x22" * 8) \
        + hex_record(0, 0x4000, b"\x33" * 4)
    write("fuzz_spihex", "gap", gap + EOF_RECORD)
    # two segments 64 KiB apart that continue one region, and one that does not
    seg = ext(2) + hex_record(0, 0xFFF0, b"\x44" * 16) + ext(3) + hex_record(0, 0, b"\x55" * 16) \
        + ext(9) + hex_record(0, 0, b"\x66" * 2)
    write("fuzz_spihex", "segments", seg + EOF_RECORD)
    # records that are skipped, an odd length, then end
    other = hex_record(2, 0, b"\x10\x00") + hex_record(3, 0, b"\x00\x00\x01\x00") \
        + hex_record(5, 0, b"\x00\x00\x01\x00") + ext(0) + hex_record(0, 0, b"\x77" * 3)
    write("fuzz_spihex", "other_types", other + EOF_RECORD)
    write("fuzz_spihex", "crlf", small.replace(b"\n", b"\r\n") + EOF_RECORD)
    write("fuzz_spihex", "bad_checksum", ext(0) + b":0400000001020304F0\n" + EOF_RECORD)
    write("fuzz_spihex", "no_end", small)
    write("fuzz_spihex", "overlap", ext(0) + hex_record(0, 0, b"\x01" * 4)
          + hex_record(0, 0x100, b"\x02" * 4) + hex_record(0, 0, b"\x03" * 4) + EOF_RECORD)
    # a contiguous block off a 2 KiB boundary across 64 KiB, with an odd tail at an odd address
    across = ext(0) + hex_record(0, 0xFFE1, b"\x12" * 31) + ext(1) \
        + hex_record(0, 0, b"\x34" * 16)
    write("fuzz_spihex", "odd_tail_across_64k", across + EOF_RECORD)
    # an offset that wraps past 0xFFFF without a new address record (data for 0x0000, not for
    # 0x10000, whose sector a later record writes)
    wrap = ext(0) + hex_record(0, 0xFFF0, b"\x56" * 16) + hex_record(0, 0, b"\x78" * 16) \
        + ext(1) + hex_record(0, 0x100, b"\x11" * 4)
    write("fuzz_spihex", "wrapped_offset", wrap + EOF_RECORD)
    # 20-byte records: every frame ends inside a record, which is split
    split = ext(0) + b"".join(hex_record(0, a, bytes([a & 0xFF] * 20)) for a in range(0, 2100, 20))
    write("fuzz_spihex", "split_records", split + EOF_RECORD)
    # a gap past the frame's end from a frame that starts off a 2 KiB boundary
    write("fuzz_spihex", "gap_past_unaligned", ext(0) + hex_record(0, 0xC00, b"\x9a" * 32)
          + hex_record(0, 0x5000, b"\xbc" * 32) + EOF_RECORD)
    # address records the writer refuses
    write("fuzz_spihex", "short_linear_address", hex_record(4, 0, b"\x01")
          + hex_record(0, 0, b"\x01" * 4) + EOF_RECORD)
    write("fuzz_spihex", "segment_base", hex_record(2, 0, b"\x10\x00")
          + hex_record(0, 0, b"\x01" * 4) + EOF_RECORD)


def settings():
    inis = {
        "language": "[Config]\nLanguage=1\n",
        "full": "[Config]\nLanguage=0\nLogo=1\nMS_Func=1\nUpgPath=K2918\nCountryCodeChose=China\n"
                "RTXNvsDefaultFlag=1\n[CountryCode]\nChina=0x56\nGermany=31\n[Version]\nV=V1.0.3\n",
        "crlf": "[Config]\r\nLanguage=1\r\nMS_Func=1\r\n",
        "unicode": "[Version]\nV=\u7248\u672c V2.0\n[Config]\nCountryCodeChose=\u4e2d\u56fd\n",
        "quoted": "[Config]\nUpgPath=\"a b\\\\c\"\nLogo=@Variant(\\0\\0\\0\\x7f)\n",
    }
    for name, text in inis.items():
        write("fuzz_settings", name, base64.b64encode(text.encode()))
    write("fuzz_settings", "wrapped", base64.encodebytes(inis["full"].encode()))
    write("fuzz_settings", "not_base64", b"[Config]\nLanguage=1\n")
    write("fuzz_settings", "empty_text", b"")


def kdp(sync1, cmd, payload):
    frame = bytes([sync1, 0xDD, cmd]) + struct.pack("<H", len(payload)) + payload
    x = 0
    for b in frame:
        x ^= b
    return frame + bytes([x])


def framecodec():
    info = b"".join(t.ljust(16, b"\0") for t in (b"k2918-BS", b"V1.0.0.1", b"HW01", b"V2.0.0.0"))
    write("fuzz_framecodec", "b1_answer", b"\x01" + kdp(0xAA, 0xB1, info))
    write("fuzz_framecodec", "two_frames_junk", b"\x01" + b"\x00\xAA\xAA" + kdp(0xAA, 0xE2, b"\x01")
          + b"\x13\x37" + kdp(0xAA, 0xA1, b""))
    write("fuzz_framecodec", "tool_direction", b"\x00" + kdp(0xBB, 0xA3, bytes(range(200))))
    bad = bytearray(kdp(0xAA, 0xF1, b"\x00\x01"))
    bad[-1] ^= 0xFF
    write("fuzz_framecodec", "bad_checksum", b"\x01" + bytes(bad) + kdp(0xAA, 0xF1, b"\x00"))
    write("fuzz_framecodec", "huge_length", b"\x01\xAA\xDD\xB1\xFF\xFF" + kdp(0xAA, 0xB1, b"x"))


def fifo():
    # op, name, args... as fuzz_fifo.cpp reads them
    create = bytes([0, 0, 40])          # AllComFiFo, capacity 81
    writer = bytes([1, 0, 0])
    reader = bytes([1, 0, 1])
    oldest = bytes([1, 0, 2])
    write("fuzz_fifo", "write_read",
          create + writer + reader + bytes([2, 0, 0, 10, 3, 0, 1, 40, 3, 0, 1, 40]))
    write("fuzz_fifo", "overrun",
          create + writer + reader + bytes([2, 0, 0, 30] * 5) + bytes([3, 0, 1, 70] * 3))
    write("fuzz_fifo", "delete_open",
          create + writer + oldest + bytes([5, 0, 2, 0, 0, 5, 3, 0, 1, 9, 4, 0, 0, 4, 0, 0]))
    write("fuzz_fifo", "small_buffer",
          create + writer + reader + bytes([2, 0, 0, 20, 3, 0, 1, 5, 3, 0, 1, 60]))


def crc16_xmodem(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) & 0xFFFF if crc & 0x8000 else (crc << 1) & 0xFFFF
    return crc


def rtx(payload):
    return b"\x46" + struct.pack("<H", len(payload)) + payload + struct.pack("<H", crc16_xmodem(payload))


def rtxframe():
    write("fuzz_rtxframe", "check_confirm", rtx(b"\x0e\x01\x02\x03"))
    write("fuzz_rtxframe", "program_confirm", b"\x00\x13" + rtx(b"\x12\x00\x00\x00\x00\x00\x04\x01"))
    write("fuzz_rtxframe", "long_length_skipped", b"\x46\x2c\x01" + rtx(b"\x14" + bytes(12)))
    bad = bytearray(rtx(b"\x16\x00\x10\x00\x00\x01"))
    bad[-1] ^= 0x55
    write("fuzz_rtxframe", "bad_crc", bytes(bad))
    write("fuzz_rtxframe", "incomplete", rtx(b"\x10" + bytes(20))[:-3])
    write("fuzz_rtxframe", "longest", rtx(bytes(range(255))))


if __name__ == "__main__":
    spihex()
    settings()
    framecodec()
    fifo()
    rtxframe()
