#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus under corpus/<target>/.

Every seed is made here from first principles (no file is copied from elsewhere): PNGs of
every colour type, bit depth and interlace, with a few broken on purpose; manifests, JSON
records, command arguments, annotation-layer runs and ZIP archives, good and hostile.
Run it again after changing it; the files it writes are committed.
"""
import json
import warnings
import os
import random
import shutil
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


# ---------------------------------------------------------------- PNG

def chunk(kind, body, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def sample(x, y, c, depth):
    return (x * 37 + y * 91 + c * 53) % (1 << depth)


def pack_row(values, depth):
    """Samples of one row packed at `depth` bits, big-endian, padded to a byte."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in values)
    if depth == 8:
        return bytes(values)
    out = bytearray()
    per_byte = 8 // depth
    for i in range(0, len(values), per_byte):
        byte = 0
        group = values[i:i + per_byte]
        for j, v in enumerate(group):
            byte |= v << (8 - depth * (j + 1))
        out.append(byte)
    return bytes(out)


def scanlines(width, height, colour, depth, xs, ys, filter_of):
    data = bytearray()
    channels = CHANNELS[colour]
    bpp = max(1, channels * depth // 8)
    previous = None
    for row_number, y in enumerate(ys):
        values = [sample(x, y, c, depth if colour != 3 else depth) for x in xs for c in range(channels)]
        raw = pack_row(values, depth)
        kind = filter_of(row_number)
        filtered = bytearray(raw)
        prior = previous if previous is not None else bytes(len(raw))
        for i in range(len(raw)):
            left = raw[i - bpp] if i >= bpp else 0
            up = prior[i]
            up_left = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) // 2
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else up_left)
            else:
                predictor = 0
            filtered[i] = (raw[i] - predictor) & 0xFF
        data.append(kind)
        data += filtered
        previous = raw
    return bytes(data)


def png(width, height, colour, depth, interlace, extra_chunks=b"", filter_of=lambda row: row % 5):
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    if interlace:
        raw = bytearray()
        for x0, y0, dx, dy in ADAM7:
            xs = list(range(x0, width, dx))
            ys = list(range(y0, height, dy))
            if xs and ys:
                raw += scanlines(width, height, colour, depth, xs, ys, filter_of)
    else:
        raw = scanlines(width, height, colour, depth, list(range(width)), list(range(height)), filter_of)
    body = chunk(b"IHDR", header)
    if colour == 3:
        entries = 1 << depth
        body += chunk(b"PLTE", b"".join(bytes((i * 7 % 256, i * 13 % 256, i * 29 % 256)) for i in range(entries)))
        body += chunk(b"tRNS", bytes(range(0, 256, 256 // entries))[:entries])
    body += extra_chunks
    body += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    body += chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body


def png_seeds():
    for colour, depths in DEPTHS.items():
        for depth in depths:
            for interlace in (0, 1):
                for width, height in ((7, 5), (1, 1)):
                    put("png_read", f"c{colour}_d{depth}_i{interlace}_{width}x{height}.png",
                        png(width, height, colour, depth, interlace))
    good = png(9, 4, 6, 8, 0)
    put("png_read", "rgba_with_text_chunks.png",
        png(9, 4, 6, 8, 0, chunk(b"tEXt", b"Comment\0seed") + chunk(b"gAMA", struct.pack(">I", 45455))))
    # Broken on purpose: the readers must refuse each of these.
    put("png_read", "bad_ihdr_crc.png", good[:8] + chunk(b"IHDR", good[16:29], crc=0) + good[33:])
    idat_at = good.index(b"IDAT") - 4
    put("png_read", "truncated_idat.png", good[:idat_at + 20])
    put("png_read", "unknown_critical_chunk.png", png(9, 4, 2, 8, 0, chunk(b"CRIT", b"x")))
    put("png_read", "huge_declared_size.png",
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 6, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))
    put("png_read", "long_rows_short_data.png",
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 2147483647, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(b"\0\0\0\0" * 8)) + chunk(b"IEND", b""))
    put("png_read", "bad_filter_type.png", png(6, 3, 2, 8, 0, filter_of=lambda row: 9))
    put("png_read", "empty.png", b"")
    put("png_read", "signature_only.png", b"\x89PNG\r\n\x1a\n")


# ---------------------------------------------------------------- PNG writer

def write_seed(channels, sixteen, bands, level, width, samples):
    """png_write's input: its 4-byte header, then the samples (16-bit ones little-endian)."""
    header = bytes([(channels - 1) | (4 if sixteen else 0), (bands - 1) | (level << 4)])
    header += struct.pack("<H", width - 1)
    if sixteen:
        return header + b"".join(struct.pack("<H", v) for v in samples)
    return header + bytes(samples)


def png_write_seeds():
    rng = random.Random(25)
    # Low-contrast noise on a dark ground: literal-heavy blocks whose code lengths run long,
    # the hardest content for joining the bands' streams.
    w, h = 160, 120
    put("png_write", "dark_noise_rgba_4_bands.bin",
        write_seed(4, False, 4, 2, w, [max(0, 20 + rng.randint(-2, 2)) for _ in range(w * h * 4)]))
    w, h = 37, 29
    put("png_write", "gradient_rgb16_3_bands.bin",
        write_seed(3, True, 3, 2, w, [(x * 1771 + y * 997 * c) % 65536 for y in range(h) for x in range(w) for c in range(3)]))
    w, h = 99, 40
    put("png_write", "grey_stored_level_0.bin",
        write_seed(1, False, 2, 0, w, [rng.randrange(256) for _ in range(w * h)]))
    put("png_write", "one_pixel_more_bands_than_rows.bin", write_seed(4, False, 4, 2, 1, [9, 8, 7, 255]))
    w, h = 65, 50
    put("png_write", "grey_alpha_flat_level_12.bin",
        write_seed(2, False, 2, 12, w, [(128 if (x // 8 + y // 8) % 2 else 30) if c == 0 else 255
                                         for y in range(h) for x in range(w) for c in range(2)]))
    w, h = 80, 64
    put("png_write", "full_noise_rgb_2_bands.bin",
        write_seed(3, False, 2, 6, w, [rng.randrange(256) for _ in range(w * h * 3)]))


# ---------------------------------------------------------------- other readers

def manifest_seeds():
    offer = ('<?xml version="1.0"?>\n<update error="0" critical="{critical}" signature="{signature}">'
             "<version>{version}</version><link>https://updates.example/u.zip</link>"
             "<md5>d41d8cd98f00b204e9800998ecf8427e</md5></update>")
    put("manifest", "offer.xml", offer.format(critical="0", signature="AAAA", version="5.0.2"))
    put("manifest", "critical.xml", offer.format(critical="1", signature="", version="4.0.0"))
    put("manifest", "error.xml", '<update error="1"></update>')
    put("manifest", "self_closing.xml", '<update error="0"/>')
    put("manifest", "unclosed.xml", "<update><version>5</version>")
    put("manifest", "attributes_odd.xml", "<update error='0' critical=\"1><version>1</version></update>")
    put("manifest", "nested.xml", "<update><update><version>9.9.9</version></update></update>")


def json_seeds():
    settings = {"auto_start": False, "auto_update": True, "language": "ru", "theme": "system",
                "screenshot_format": "png", "hotkeys": {"screenshot_region": "CommandOrControl+Shift+4"}}
    put("json_record", "config.json", json.dumps({"auth_token": "t", "settings": settings}, indent=2))
    put("json_record", "config_null_token.json", json.dumps({"auth_token": None, "settings": settings}))
    put("json_record", "history.json", json.dumps([{"id": "a", "link": "https://x/a", "file_name": "a.png",
                                                     "size": 10, "uploaded_at": "2026-01-01T00:00:00Z"}]))
    put("json_record", "duplicate_key.json", '{"auth_token": "a", "auth_token": "b"}')
    put("json_record", "deep.json", "[" * 300 + "]" * 300)
    put("json_record", "bad_utf8.json", b'{"auth_token": "\xff\xfe"}')
    put("json_record", "wrong_types.json", json.dumps({"auth_token": 7, "settings": [1, 2]}))


def args_seeds():
    put("command_args", "region.json", json.dumps({"region": {"x": 1, "y": 2, "width": 3, "height": 4}}))
    put("command_args", "negative.json", json.dumps({"region": {"x": -1, "y": 2, "width": 3, "height": 4},
                                                     "monitorId": -5}))
    put("command_args", "types.json", json.dumps({"filePath": 3, "monitorId": "1", "withAudio": "yes"}))
    put("command_args", "big_numbers.json", '{"monitorId": 1e400, "region": {"x": 18446744073709551616}}')
    put("command_args", "settings.json", json.dumps({"settings": {"auto_start": True, "hotkeys": {}}}))
    put("command_args", "not_object.json", "[1, 2, 3]")


def runs(*parts):
    out = bytearray()
    for kind, count, pixels in parts:
        word = count | (0x80000000 if kind == "repeat" else 0)
        out += struct.pack("<I", word) + pixels
    return bytes(out)


def overlay_seeds():
    size = lambda w, h: struct.pack("<II", w, h)
    put("overlay_runs", "flat_2x2.bin", size(2, 2) + runs(("repeat", 4, b"\1\2\3\4")))
    put("overlay_runs", "literal_2x1.bin", size(2, 1) + runs(("literal", 2, b"\1\2\3\4\5\6\7\x08")))
    put("overlay_runs", "overflow_3_plus_3.bin", size(2, 2) + runs(("repeat", 3, b"\0\0\0\xff"), ("repeat", 3, b"\0\0\0\xff")))
    put("overlay_runs", "empty_run.bin", size(1, 1) + runs(("repeat", 0, b"\0\0\0\0"), ("repeat", 1, b"\0\0\0\0")))
    put("overlay_runs", "short.bin", size(3, 3) + runs(("literal", 9, b"\1\2\3")))
    put("overlay_runs", "trailing.bin", size(1, 1) + runs(("repeat", 1, b"\1\1\1\1")) + b"\0")
    put("overlay_runs", "huge_count.bin", size(4, 4) + runs(("repeat", 0x7FFFFFFF, b"\1\1\1\1")))


def zip_bytes(entries, mode_of=lambda name: None):
    path = os.path.join(CORPUS, ".tmp.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            mode = mode_of(name)
            if mode is not None:
                info.create_system = 3
                info.external_attr = mode << 16
            archive.writestr(info, data)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def zip_seeds():
    put("zip_extract", "ffmpeg.zip", zip_bytes([("ffmpeg", b"#!/bin/sh\n"), ("ffprobe", b"#!/bin/sh\n")],
                                               lambda name: 0o100755))
    put("zip_extract", "slip.zip", zip_bytes([("../../escaped", b"x"), ("/abs/path", b"y"), ("a\\..\\..\\b", b"z")]))
    put("zip_extract", "link.zip", zip_bytes([("link", b"/etc/passwd")], lambda name: 0o120777))
    put("zip_extract", "setid.zip", zip_bytes([("tool", b"x")], lambda name: 0o106777))
    put("zip_extract", "duplicates.zip", zip_bytes([("ffmpeg", b"1"), ("ffmpeg", b"2")]))
    put("zip_extract", "folder_named_ffmpeg.zip", zip_bytes([("ffmpeg/", b""), ("ffmpeg/inner", b"x")]))
    put("zip_extract", "many_entries.zip", zip_bytes([(f"e{i}", b"") for i in range(200)]))
    good = zip_bytes([("file", b"hello" * 100)])
    put("zip_extract", "truncated.zip", good[: len(good) // 2])
    put("zip_extract", "not_zip.zip", b"PK\x03\x04 not really")


if __name__ == "__main__":
    warnings.simplefilter("ignore")  # the duplicate-name archive is made on purpose
    shutil.rmtree(CORPUS, ignore_errors=True)
    png_seeds()
    png_write_seeds()
    manifest_seeds()
    json_seeds()
    args_seeds()
    overlay_seeds()
    zip_seeds()
    count = sum(len(files) for _, _, files in os.walk(CORPUS))
    print(f"{count} seeds written under {CORPUS}")
