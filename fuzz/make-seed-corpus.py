#!/usr/bin/env python3
"""Writes the seed corpora in corpus/: state files, PNG files and composition inputs.

The PNGs are encoded here, chunk by chunk, so that the seeds cover what a caption image may be
(colour types, bit depths, transparency, Adam7 interlacing, ancillary chunks, split image data)
and the damaged and lying files a host might leave. Run it from anywhere; it rewrites the corpora.
"""
import pathlib
import struct
import zlib

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"


def write(target, name, data):
    path = CORPUS / target / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data.encode() if isinstance(data, str) else data)


# --- PNG ------------------------------------------------------------------------------------------

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def pack_row(samples, depth):
    """One row of samples at the bit depth, packed big-endian as PNG stores them."""
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    if depth == 8:
        return bytes(samples)
    out, bits, used = bytearray(), 0, 0
    for s in samples:
        bits = (bits << depth) | s
        used += depth
        if used == 8:
            out.append(bits)
            bits, used = 0, 0
    if used:
        out.append(bits << (8 - used))
    return bytes(out)


def scanlines(pixel, width, height, channels, depth, interlaced):
    """The filtered (filter 0) scanlines, pass by pass when interlaced."""
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            xs = range(x0, width, dx)
            if not xs:
                continue
            raw.append(0)
            raw += pack_row([s for x in xs for s in pixel(x, y)[:channels]], depth)
    return bytes(raw)


def png(width, height, color_type, depth, pixel, interlaced=False, extra=b"", palette=None, trns=None,
        idat_pieces=1):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlaced else 0)
    data = zlib.compress(scanlines(pixel, width, height, CHANNELS[color_type], depth, interlaced), 9)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += chunk(b"tRNS", trns)
    step = -(-len(data) // idat_pieces)
    for start in range(0, len(data), step):
        out += chunk(b"IDAT", data[start:start + step])
    return out + chunk(b"IEND", b"")


def header_only(width, height, color_type=6, depth=8, data=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 0)
    idat = chunk(b"IDAT", data) if data else b""
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + idat + chunk(b"IEND", b"")


def pngs():
    rgba = lambda x, y: (x * 15 % 256, y * 28 % 256, (x ^ y) * 9 % 256, (x * 16 + y * 7) % 256)
    palette = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
    caption = png(256, 20, 6, 8, lambda x, y: (255, 255, 255, 255) if 4 < y < 15 and x % 9 < 6 else (0, 0, 0, 96))
    yield "caption-rgba.png", caption
    yield "rgba-alpha-gradient.png", png(17, 9, 6, 8, rgba)
    yield "rgb.png", png(5, 3, 2, 8, rgba)
    yield "palette-trns.png", png(7, 5, 3, 8, lambda x, y: ((x + y) % 4,), palette=palette,
                                  trns=bytes([0, 128]))
    yield "palette-2bit.png", png(9, 3, 3, 2, lambda x, y: ((x * y) % 4,), palette=palette)
    yield "rgba16.png", png(3, 3, 6, 16, lambda x, y: (x * 20000, y * 30000, 65535, 40000 + x * 8000))
    yield "rgb16-colour-key.png", png(5, 4, 2, 16, lambda x, y: (x * 1000, y * 1000, 0),
                                      trns=struct.pack(">HHH", 1000, 1000, 0))
    yield "grey16.png", png(3, 3, 0, 16, lambda x, y: ((x + y) * 9000,))
    yield "grey1.png", png(13, 2, 0, 1, lambda x, y: ((x + y) % 2,))
    yield "grey-alpha.png", png(4, 4, 4, 8, lambda x, y: (x * 60, y * 60))
    yield "interlaced-rgba.png", png(11, 7, 6, 8, rgba, interlaced=True)
    yield "interlaced-palette-4bit.png", png(10, 10, 3, 4, lambda x, y: ((x + 2 * y) % 4,),
                                             interlaced=True, palette=palette, trns=bytes([255, 0, 64]))
    yield "interlaced-grey16.png", png(9, 9, 0, 16, lambda x, y: (x * y * 800,), interlaced=True)
    yield "one-pixel.png", png(1, 1, 6, 8, lambda x, y: (10, 20, 30, 40))
    yield "ancillary-chunks.png", png(4, 4, 2, 8, rgba, extra=chunk(b"gAMA", struct.pack(">I", 45455)) +
                                      chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)) +
                                      chunk(b"tEXt", b"Comment\0caption") + chunk(b"sBIT", bytes([8, 8, 8])))
    yield "split-image-data.png", png(16, 16, 6, 8, rgba, idat_pieces=5)
    yield "lying-header-huge.png", header_only(16384, 16384, data=zlib.compress(b"\0" * 64))
    yield "lying-header-within-limits.png", header_only(8192, 8192, data=zlib.compress(b"\0" * 64))
    yield "over-side-limit.png", header_only(16385, 1)
    yield "truncated.png", caption[:len(caption) // 2]
    yield "signature-only.png", b"\x89PNG\r\n\x1a\n"


# --- state files ----------------------------------------------------------------------------------

def state_files():
    yield "active.json", '{"active": true, "updatedAt": 1765889000.5}'
    yield "inactive.json", '{"active": false}'
    yield "null-stamp.json", '{"active": true, "updatedAt": null}'
    yield "extra-members.json", '{"active": true, "caption": "Hello \\u00e9\\ud83d\\ude00", "x": [1, -0, 2e-3, {"y": null}]}'
    yield "duplicate-keys.json", '{"active": true, "active": false, "updatedAt": 1, "updatedAt": 2}'
    yield "byte-order-mark.json", "\ufeff" + '{"active": true}'
    yield "large-numbers.json", '{"active": true, "updatedAt": 1.7976931348623157e308, "n": 18446744073709551615}'
    yield "number-overflow.json", '{"active": true, "updatedAt": 1e400}'
    yield "active-number.json", '{"active": 1}'
    yield "stamp-string.json", '{"active": true, "updatedAt": "2025-12-16T12:00:00Z"}'
    yield "top-level-array.json", '[{"active": true}]'
    yield "trailing-comma.json", '{"active": true,}'
    yield "comment.json", '{"active": true} // on'
    yield "trailing-bytes.json", '{"active": true} x'
    yield "truncated.json", '{"active": tr'
    yield "empty.json", ""
    yield "whitespace.json", " \n\t "
    yield "nul-in-string.json", '{"active": true, "s": "a\\u0000b"}'
    yield "invalid-utf8.json", b'{"active": true, "s": "\xc3\x28\xff"}'
    yield "nested-512.json", '{"active": true, "x": ' + "[" * 511 + "]" * 511 + "}"
    yield "nested-513.json", '{"active": true, "x": ' + "[" * 512 + "]" * 512 + "}"
    yield "nested-deep.json", "[" * 3000


# --- composition inputs ---------------------------------------------------------------------------
# The fuzzer reads its choices from the end of the input, first choice last, and the patterns from
# the front; see CompositionFuzzer.cpp.

def composition(camera, caption, with_camera=True, with_caption=True, twice=False, camera_pattern=b"",
                caption_pattern=b""):
    choices = [(255, int(with_camera)), (255, int(with_caption)), (255, int(twice))]
    for width, height in (camera, caption):
        for side in (width, height):
            choices += [(3, 2), (16384, side)]
    choices.append((64, len(camera_pattern)))
    tail = bytearray()
    for span, value in choices:
        size = (span.bit_length() + 7) // 8
        tail[:0] = value.to_bytes(size, "little")
    return camera_pattern + caption_pattern + bytes(tail)


def compositions():
    white = bytes([255, 255, 255, 255])
    half = bytes([200, 40, 40, 128, 0, 0, 0, 0])
    camera = bytes([30, 90, 160, 255, 200, 10, 10, 255])
    yield "hd-camera-caption", composition((1280, 720), (1280, 100), twice=True, camera_pattern=camera,
                                           caption_pattern=white)
    yield "4x3-camera", composition((640, 480), (640, 100), camera_pattern=camera, caption_pattern=half)
    yield "one-pixel", composition((1, 1), (1, 1), camera_pattern=camera, caption_pattern=half)
    yield "empty-sizes", composition((0, 0), (0, 0))
    yield "caption-without-rows", composition((1280, 720), (1280, 0), caption_pattern=white)
    yield "extreme-wide-camera-tall-caption", composition((16384, 64), (1, 16384), twice=True,
                                                          camera_pattern=camera, caption_pattern=half)
    yield "extreme-tall-camera-wide-caption", composition((3, 16384), (16384, 3), camera_pattern=camera,
                                                          caption_pattern=white)
    yield "odd-sizes", composition((641, 359), (1281, 99), twice=True, camera_pattern=camera,
                                   caption_pattern=half)
    yield "background-large-caption", composition((0, 0), (1280, 800), with_camera=False,
                                                  caption_pattern=half)


for name, data in pngs():
    write("png", name, data)
for name, data in state_files():
    write("state-file", name, data)
for name, data in compositions():
    write("composition", name, data)
