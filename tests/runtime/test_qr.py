"""The stand-in QR renderer: its Reed-Solomon and BCH arithmetic against
published vectors and an independent computation, symbols read back from the
PNG by a reader written here from the symbol's layout, and its process protocol."""

import base64
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import standin

from velmora import wallet_qr as qr

# --- an independent reader -----------------------------------------------------

# Level M block structure: version -> (ECC codewords per block, [(blocks, data codewords)]).
BLOCKS_M = {
    1: (10, [(1, 16)]), 2: (16, [(1, 28)]), 3: (26, [(1, 44)]), 4: (18, [(2, 32)]), 5: (24, [(2, 43)]),
    6: (16, [(4, 27)]), 7: (18, [(4, 31)]), 8: (22, [(2, 38), (2, 39)]), 9: (22, [(3, 36), (2, 37)]),
    10: (26, [(4, 43), (1, 44)]), 14: (24, [(4, 40), (5, 41)]),
}
ALIGNMENT = {
    1: [], 2: [6, 18], 3: [6, 22], 4: [6, 26], 5: [6, 30], 6: [6, 34], 7: [6, 22, 38], 8: [6, 24, 42],
    9: [6, 26, 46], 10: [6, 28, 50], 14: [6, 26, 46, 66], 21: [6, 28, 50, 72, 94],
    32: [6, 34, 60, 86, 112, 138], 40: [6, 30, 58, 86, 114, 142, 170],
}
MASK_RULES = {
    0: lambda i, j: (i + j) % 2 == 0,
    1: lambda i, j: i % 2 == 0,
    2: lambda i, j: j % 3 == 0,
    3: lambda i, j: (i + j) % 3 == 0,
    4: lambda i, j: ((i // 2) + (j // 3)) % 2 == 0,
    5: lambda i, j: ((i * j) % 2) + ((i * j) % 3) == 0,
    6: lambda i, j: (((i * j) % 2) + ((i * j) % 3)) % 2 == 0,
    7: lambda i, j: (((i + j) % 2) + ((i * j) % 3)) % 2 == 0,
}


def slow_mul(a, b):
    """GF(256) product by shift and add, reducing by x^8 + x^4 + x^3 + x^2 + 1."""
    product = 0
    while b:
        if b & 1:
            product ^= a
        a <<= 1
        if a & 0x100:
            a ^= 0x11D
        b >>= 1
    return product


def alpha_power(n):
    value = 1
    for _ in range(n):
        value = slow_mul(value, 2)
    return value


def syndromes(codeword, count):
    """c(a^i) for i < count, the first coefficient highest."""
    out = []
    for i in range(count):
        point = alpha_power(i)
        acc = 0
        for coefficient in codeword:
            acc = slow_mul(acc, point) ^ coefficient
        out.append(acc)
    return out


def bch_remainder(value, generator):
    degree = generator.bit_length() - 1
    value <<= degree
    while value.bit_length() > degree:
        value ^= generator << (value.bit_length() - 1 - degree)
    return value


def expected_format(level, mask):
    data = (level << 3) | mask
    return ((data << 10) | bch_remainder(data, 0b10100110111)) ^ 0b101010000010010


def expected_version(version):
    return (version << 12) | bch_remainder(version, 0b1111100100101)


def read_png(data):
    """(width, height, rows of grey values) of an 8-bit greyscale PNG, every chunk checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "bad CRC in %r" % kind
        chunks.append((kind, body))
        pos += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, compression, filtering, interlace) == (8, 0, 0, 0, 0)
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    assert len(raw) == height * (width + 1)
    rows = []
    for y in range(height):
        line = raw[y * (width + 1):(y + 1) * (width + 1)]
        assert line[0] == 0, "filter type %d" % line[0]
        rows.append(line[1:])
    return width, height, rows


def modules_from_pixels(rows):
    """The module grid, found from the pixels: the first dark pixel is the top-left
    finder's corner, its run is seven modules."""
    dark = [[value < 128 for value in row] for row in rows]
    top = next(y for y, row in enumerate(dark) if any(row))
    left = dark[top].index(True)
    run = 0
    while dark[top][left + run]:
        run += 1
    assert run % 7 == 0, "finder run of %d pixels" % run
    scale = run // 7
    right = max(x for x, d in enumerate(dark[top]) if d)
    size = (right - left + 1) // scale
    grid = [[dark[top + r * scale + scale // 2][left + c * scale + scale // 2] for c in range(size)]
            for r in range(size)]
    # Every pixel of a module has its colour; everything outside the symbol is light.
    for y, row in enumerate(dark):
        for x, d in enumerate(row):
            r, c = (y - top) // scale, (x - left) // scale
            inside = 0 <= y - top < size * scale and 0 <= x - left < size * scale
            assert d == (grid[r][c] if inside else False), "pixel %d,%d" % (x, y)
    return grid, left, top, scale


def function_modules(version):
    size = 17 + 4 * version
    taken = [[False] * size for _ in range(size)]

    def box(r0, c0, r1, c1):
        for r in range(max(0, r0), min(size, r1)):
            for c in range(max(0, c0), min(size, c1)):
                taken[r][c] = True

    box(0, 0, 9, 9)
    box(0, size - 8, 9, size)
    box(size - 8, 0, size, 9)
    box(6, 0, 7, size)
    box(0, 6, size, 7)
    centres = ALIGNMENT[version]
    for r in centres:
        for c in centres:
            if (r, c) in ((6, 6), (6, centres[-1]), (centres[-1], 6)):
                continue
            box(r - 2, c - 2, r + 3, c + 3)
    if version >= 7:
        box(0, size - 11, 6, size - 8)
        box(size - 11, 0, size - 8, 6)
    return taken


def check_finder(test, grid, top, left):
    for dr in range(-1, 8):
        for dc in range(-1, 8):
            r, c = top + dr, left + dc
            if 0 <= r < len(grid) and 0 <= c < len(grid):
                ring = max(abs(dr - 3), abs(dc - 3))
                test.assertEqual(grid[r][c], ring in (0, 1, 3), "finder at %d,%d module %d,%d" % (top, left, r, c))


def decode(test, grid):
    """Reads the payload back from a module grid; checks every structure on the way."""
    size = len(grid)
    test.assertEqual((size - 17) % 4, 0)
    version = (size - 17) // 4
    for top, left in ((0, 0), (0, size - 7), (size - 7, 0)):
        check_finder(test, grid, top, left)
    for i in range(8, size - 8):
        test.assertEqual(grid[6][i], i % 2 == 0, "timing row")
        test.assertEqual(grid[i][6], i % 2 == 0, "timing column")
    test.assertTrue(grid[size - 8][8], "dark module")
    centres = ALIGNMENT[version]
    for r in centres:
        for c in centres:
            if (r, c) in ((6, 6), (6, centres[-1]), (centres[-1], 6)):
                continue
            for dr in range(-2, 3):
                for dc in range(-2, 3):
                    test.assertEqual(grid[r + dr][c + dc], max(abs(dr), abs(dc)) != 1, "alignment at %d,%d" % (r, c))

    # Format information, both copies; most significant bit first in reading order.
    first = [grid[8][c] for c in (0, 1, 2, 3, 4, 5, 7)] + [grid[8][8]] + [grid[r][8] for r in (7, 5, 4, 3, 2, 1, 0)]
    second = [grid[r][8] for r in range(size - 1, size - 8, -1)] + [grid[8][c] for c in range(size - 8, size)]
    to_int = lambda bits: int("".join("1" if b else "0" for b in bits), 2)
    test.assertEqual(to_int(first), to_int(second), "format copies differ")
    valid = {expected_format(level, mask): (level, mask) for level in range(4) for mask in range(8)}
    test.assertIn(to_int(first), valid)
    level, mask = valid[to_int(first)]
    test.assertEqual(level, 0b00, "level M")

    if version >= 7:
        # Bit i at (i // 3, size - 11 + i % 3) and its mirror.
        top_right = sum(1 << i for i in range(18) if grid[i // 3][size - 11 + i % 3])
        bottom_left = sum(1 << i for i in range(18) if grid[size - 11 + i % 3][i // 3])
        test.assertEqual(top_right, expected_version(version))
        test.assertEqual(bottom_left, expected_version(version))

    # Data modules in placement order: column pairs from the right, snaking up and down.
    taken = function_modules(version)
    bits = []
    col, upward = size - 1, True
    while col > 0:
        if col == 6:
            col -= 1
        rows = range(size - 1, -1, -1) if upward else range(size)
        for r in rows:
            for c in (col, col - 1):
                if not taken[r][c]:
                    bits.append(grid[r][c] != MASK_RULES[mask](r, c))
        upward = not upward
        col -= 2
    codewords = [to_int(bits[i:i + 8]) for i in range(0, len(bits) - len(bits) % 8, 8)]

    ecc, groups = BLOCKS_M[version]
    lengths = [n for count, n in groups for _ in range(count)]
    test.assertEqual(len(codewords), sum(lengths) + ecc * len(lengths), "codeword count")
    blocks = [[] for _ in lengths]
    pos = 0
    for i in range(max(lengths)):
        for b, n in enumerate(lengths):
            if i < n:
                blocks[b].append(codewords[pos])
                pos += 1
    for i in range(ecc):
        for block in blocks:
            block.append(codewords[pos])
            pos += 1
    for block in blocks:
        test.assertEqual(syndromes(block, ecc), [0] * ecc, "Reed-Solomon check")
    data = [c for block, n in zip(blocks, lengths) for c in block[:n]]

    stream = "".join(format(c, "08b") for c in data)
    test.assertEqual(stream[:4], "0100", "byte mode")
    width = 8 if version < 10 else 16
    length = int(stream[4:4 + width], 2)
    start = 4 + width
    payload = bytes(int(stream[start + 8 * i:start + 8 * i + 8], 2) for i in range(length))
    end = start + 8 * length
    terminator = min(4, len(stream) - end)
    test.assertEqual(stream[end:end + terminator], "0" * terminator, "terminator")
    filled = end + terminator
    aligned = -(-filled // 8) * 8
    test.assertEqual(stream[filled:aligned], "0" * (aligned - filled), "bits up to the codeword boundary")
    pads = [int(stream[i:i + 8], 2) for i in range(aligned, len(stream), 8)]
    test.assertEqual(pads, [(0xEC, 0x11)[i % 2] for i in range(len(pads))], "pad codewords")
    return payload, version, mask


# --- tests ---------------------------------------------------------------------------


class ArithmeticTest(unittest.TestCase):
    def test_reed_solomon_published_vector(self):
        # "01234567", version 1-M: the data and error-correction codewords the standard gives.
        data = [0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11]
        self.assertEqual(qr.rs_remainder(data, 10), [0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55])

    def test_generator_polynomial(self):
        # Degree 7, as powers of a: 0, 87, 229, 146, 149, 238, 102, 21.
        self.assertEqual(qr.rs_generator(7), [alpha_power(p) for p in (0, 87, 229, 146, 149, 238, 102, 21)])

    def test_codewords_have_zero_syndromes(self):
        for degree in (7, 10, 16, 22, 26, 30):
            for seed in range(3):
                data = [(seed * 37 + i * 101 + degree) % 256 for i in range(20 + seed * 17)]
                with self.subTest(degree=degree, seed=seed):
                    self.assertEqual(syndromes(data + qr.rs_remainder(data, degree), degree), [0] * degree)

    def test_field_tables(self):
        for a in range(256):
            for b in (0, 1, 2, 3, 0x53, 0xCA, 0xFF):
                self.assertEqual(qr.gf_mul(a, b), slow_mul(a, b))

    def test_format_bits(self):
        for level in range(4):
            for mask in range(8):
                self.assertEqual(qr.format_bits(level, mask), expected_format(level, mask))
        self.assertEqual(qr.format_bits(0b00, 0), 0b101010000010010)  # M, mask 0
        self.assertEqual(qr.format_bits(0b01, 0), 0b111011111000100)  # L, mask 0

    def test_version_bits(self):
        self.assertEqual(qr.version_bits(7), 0b000111110010010100)
        self.assertEqual(qr.version_bits(8), 0b001000010110111100)
        for version in range(7, 41):
            self.assertEqual(qr.version_bits(version), expected_version(version))

    def test_geometry_and_capacity(self):
        for version, positions in ALIGNMENT.items():
            self.assertEqual(qr.alignment_positions(version), positions, version)
        for version, (ecc, groups) in BLOCKS_M.items():
            self.assertEqual(qr.ECC_PER_BLOCK_M[version], ecc)
            self.assertEqual(qr.BLOCKS_M[version], sum(count for count, _ in groups))
            self.assertEqual(qr.data_codewords(version), sum(count * n for count, n in groups))
        # Byte-mode capacities at level M.
        for version, capacity in {1: 14, 2: 26, 5: 84, 10: 213, 20: 666, 30: 1370, 40: 2331}.items():
            self.assertEqual(qr.byte_capacity(version), capacity, version)
        self.assertEqual(qr.total_codewords(7), 196)
        self.assertEqual(qr.total_codewords(40), 3706)
        self.assertEqual(qr.choose_version(14), 1)
        self.assertEqual(qr.choose_version(15), 2)
        self.assertIsNone(qr.choose_version(2332))
        with self.assertRaises(ValueError):
            qr.encode(b"x" * 2332)


class SymbolTest(unittest.TestCase):
    def test_payloads_read_back(self):
        cases = [b"A", b"velmora:velm1qpzry9x8gf2tvdw0",
                 b"velmora:velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l?amount=12.5&memo=coffee%20%26%20cake",
                 b"x" * 152, b"y" * 153, bytes(range(256)) + b"z" * 84]
        versions = []
        for payload in cases:
            with self.subTest(length=len(payload)):
                matrix = qr.encode(payload)
                decoded, version, _ = decode(self, [list(r) for r in matrix])
                self.assertEqual(decoded, payload)
                self.assertEqual(version, qr.choose_version(len(payload)))
                versions.append(version)
        self.assertEqual(versions[3:5], [8, 9])  # 152 bytes fill version 8; one more needs 9
        self.assertIn(14, versions)  # version information present

    def test_every_mask_reads_back(self):
        payload = b"velmora:velm1s3jn54khce6mua7l?memo=mask"
        for mask in range(8):
            with self.subTest(mask=mask):
                decoded, _, read_mask = decode(self, qr.encode(payload, mask=mask))
                self.assertEqual((decoded, read_mask), (payload, mask))

    def test_lowest_penalty_mask_is_chosen(self):
        payload = b"velmora:velm1qpzry9x8gf2tvdw0?amount=3"
        scores = [qr.penalty(qr.encode(payload, mask=m)) for m in range(8)]
        _, _, chosen = decode(self, qr.encode(payload))
        self.assertEqual(scores[chosen], min(scores))

    def test_penalty_rules(self):
        light = [[False] * 21 for _ in range(21)]
        # All light: runs of 21 in 42 lines, 400 2x2 blocks, 50 % away from half dark.
        self.assertEqual(qr.penalty(light), 42 * (3 + 16) + 400 * 3 + 100)
        checker = [[(r + c) % 2 == 0 for c in range(21)] for r in range(21)]
        self.assertEqual(qr.penalty(checker), 0)

    def test_png_holds_the_symbol(self):
        payload = "velmora:velm1qpzry9x8gf2tvdw0?amount=1"
        # 37 bytes make a version 3 symbol: 29 modules and the quiet zone, 37 pixels at least.
        for pixel_size, edge in ((29, 37), (128, 128), (300, 300), (512, 512), (1000, 1000)):
            with self.subTest(pixel_size=pixel_size):
                png = base64.b64decode(qr.render({"payload": payload, "pixel_size": pixel_size})["png_base64"])
                width, height, rows = read_png(png)
                self.assertEqual((width, height), (edge, edge))
                grid, left, top, scale = modules_from_pixels(rows)
                self.assertGreaterEqual(min(left, top), 4 * scale)  # quiet zone
                self.assertGreaterEqual(width - (left + len(grid) * scale), 4 * scale)
                self.assertEqual(decode(self, grid)[0], payload.encode())


class ProtocolTest(unittest.TestCase):
    def run_renderer(self, stdin, extra_env=None, argv=None):
        done = subprocess.run(argv or [sys.executable, "-m", "velmora.wallet_qr"], input=stdin, capture_output=True,
                              cwd=standin.RUNTIME_ROOT, env=standin.bridge_env(extra_env), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout), done

    def test_success(self):
        request = {"payload": "velmora:velm1qpzry9x8gf2tvdw0?memo=caf%C3%A9", "pixel_size": 256}
        answer, done = self.run_renderer(json.dumps(request).encode())
        self.assertEqual(sorted(answer), ["ok", "png_base64"])
        self.assertIs(answer["ok"], True)
        self.assertEqual(done.stderr, b"")
        width, height, rows = read_png(base64.b64decode(answer["png_base64"], validate=True))
        self.assertEqual((width, height), (256, 256))
        self.assertEqual(decode(self, modules_from_pixels(rows)[0])[0], request["payload"].encode())

    def test_failures(self):
        cases = [
            ("not JSON", b"{payload", "invalid_request", "not valid JSON"),
            ("not UTF-8", b"\xff\xfe", "invalid_request", "not valid JSON"),
            ("an array", b"[]", "invalid_request", "must be a JSON object"),
            ("no payload", b'{"pixel_size": 512}', "invalid_request", "no payload"),
            ("empty payload", b'{"payload": "", "pixel_size": 512}', "invalid_request", "no payload"),
            ("payload not text", b'{"payload": 5}', "invalid_request", "no payload"),
            ("size not a number", b'{"payload": "x", "pixel_size": "512"}', "invalid_request", "pixel size"),
            ("size a bool", b'{"payload": "x", "pixel_size": true}', "invalid_request", "pixel size"),
            ("size infinite", b'{"payload": "x", "pixel_size": -Infinity}', "invalid_request", "pixel size"),
            ("size too large", b'{"payload": "x", "pixel_size": 100000}', "invalid_request", "too large"),
            ("payload too long", json.dumps({"payload": "m" * 2400}).encode(), "payload_too_long", "too long"),
        ]
        for name, stdin, kind, phrase in cases:
            with self.subTest(name):
                answer, _ = self.run_renderer(stdin)
                self.assertIs(answer["ok"], False)
                self.assertEqual(answer["error_kind"], kind)
                self.assertIn(phrase, answer["error_summary"])
                self.assertIsInstance(answer["error_details"], str)
                self.assertNotIn("png_base64", answer)

    def test_small_sizes_are_raised(self):
        answer, _ = self.run_renderer(b'{"payload": "velmora:x", "pixel_size": 3}')
        width, _, _ = read_png(base64.b64decode(answer["png_base64"]))
        self.assertEqual(width, qr.MIN_PIXEL_SIZE)

    def test_missing_zlib_is_a_missing_dependency(self):
        program = ("import sys, runpy; sys.modules['zlib'] = None; "
                   "runpy.run_module('velmora.wallet_qr', run_name='__main__')")
        answer, _ = self.run_renderer(b'{"payload": "velmora:x", "pixel_size": 128}',
                                      argv=[sys.executable, "-c", program])
        self.assertIs(answer["ok"], False)
        self.assertEqual(answer["error_kind"], "dependency_missing")
        self.assertIn("zlib", answer["error_details"])

    def test_knobs(self):
        with tempfile.TemporaryDirectory() as tmp:
            plan, log = os.path.join(tmp, "plan.json"), os.path.join(tmp, "calls.jsonl")
            with open(plan, "w") as handle:
                json.dump({"wallet_qr": {"action": "raw", "stdout": '{"ok":false,"error_kind":"x"}', "times": 1}}, handle)
            env = {"VELMORA_RUNTIME_FAULT_PLAN": plan, "VELMORA_RUNTIME_CALL_LOG": log}
            stdin = b'{"payload":"velmora:x","pixel_size":128}'
            planned, _ = self.run_renderer(stdin, env)
            self.assertEqual(planned, {"ok": False, "error_kind": "x"})
            real, _ = self.run_renderer(stdin, env)  # the counted fault is used up
            self.assertIs(real["ok"], True)
            with open(log) as handle:
                entries = [json.loads(line) for line in handle]
            self.assertEqual([e["op"] for e in entries], ["wallet_qr", "wallet_qr"])
            self.assertEqual(entries[0]["request"], {"payload": "velmora:x", "pixel_size": 128})
            self.assertEqual(entries[0]["raw"], stdin.decode())


if __name__ == "__main__":
    unittest.main()
