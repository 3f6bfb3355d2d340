"""Receive QR renderer of the development stand-in runtime.

A development stand-in, written for this repository: it lets the wallet's
receive screen render real, scannable QR codes on a machine without the real
runtime. Python standard library only.

One request per process. The wallet writes one JSON object to standard input
and closes it:

    {"payload": "<text to encode>", "pixel_size": <edge of the PNG in pixels>}

and reads one JSON object from standard output:

    {"ok": true, "png_base64": "<PNG file, standard Base64>"}
    {"ok": false, "error_kind": "...", "error_summary": "...", "error_details": "..."}

error_kind is "dependency_missing" when the interpreter lacks zlib (an optional
part of a Python build, needed for PNG), "invalid_request" for a request this
renderer cannot take, "payload_too_long" when the text exceeds what a QR code
holds. The exit code is 0 either way.

The symbol: byte mode, error-correction level M, the smallest version (1 to
40) that holds the payload, Reed-Solomon codewords over GF(256) with the
polynomial 0x11D, the eight data masks scored by the four penalty rules, and a
quiet zone of four modules. The PNG is 8-bit greyscale, one IDAT chunk.

Test knobs: as for the wallet bridge (see velmora._knobs), under the
operation name "wallet_qr".
"""

import base64
import json
import math
import struct
import sys

# --- limits of the renderer ------------------------------------------------

MIN_PIXEL_SIZE = 21 + 8
MAX_PIXEL_SIZE = 4096  # a 4096 x 4096 greyscale image is 16 MiB before compression
QUIET_ZONE = 4

# --- error correction tables (level M), index = version ---------------------

# Error-correction codewords per block.
ECC_PER_BLOCK_M = (
    None, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26, 30, 22, 22, 24, 24, 28, 28, 26, 26, 26,
    26, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28, 28,
)
# Number of error-correction blocks.
BLOCKS_M = (
    None, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5, 5, 8, 9, 9, 10, 10, 11, 13, 14, 16,
    17, 17, 18, 20, 21, 23, 25, 26, 28, 29, 31, 33, 35, 37, 38, 40, 43, 45, 47, 49,
)
# Format bits of the level (M is 00).
LEVEL_M_BITS = 0b00

# --- GF(256) arithmetic -------------------------------------------------------

_EXP = [0] * 512
_LOG = [0] * 256


def _build_tables():
    value = 1
    for power in range(255):
        _EXP[power] = value
        _LOG[value] = power
        value <<= 1
        if value & 0x100:
            value ^= 0x11D
    for power in range(255, 512):
        _EXP[power] = _EXP[power - 255]


_build_tables()


def gf_mul(a, b):
    if a == 0 or b == 0:
        return 0
    return _EXP[_LOG[a] + _LOG[b]]


def rs_generator(degree):
    """Coefficients of prod_{i<degree} (x - a^i), highest power first (leading 1)."""
    poly = [1]
    for i in range(degree):
        nxt = [0] * (len(poly) + 1)
        for j, coefficient in enumerate(poly):
            nxt[j] ^= coefficient
            nxt[j + 1] ^= gf_mul(coefficient, _EXP[i])
        poly = nxt
    return poly


def rs_remainder(data, degree):
    """The `degree` error-correction codewords of `data`."""
    generator = rs_generator(degree)
    remainder = [0] * degree
    for byte in data:
        factor = byte ^ remainder[0]
        remainder = remainder[1:] + [0]
        for i in range(degree):
            remainder[i] ^= gf_mul(generator[i + 1], factor)
    return remainder


# --- symbol geometry ----------------------------------------------------------


def symbol_size(version):
    return 17 + 4 * version


def alignment_positions(version):
    if version == 1:
        return []
    count = version // 7 + 2
    size = symbol_size(version)
    if version == 32:
        step = 26
    else:
        step = (version * 8 + count * 3 + 5) // (count * 4 - 4) * 2
    positions = [size - 7 - i * step for i in range(count - 1)]
    positions.append(6)
    return sorted(positions)


def raw_data_modules(version):
    """Modules left for data and error correction once every function pattern is placed."""
    size = symbol_size(version)
    modules = size * size
    modules -= 3 * 8 * 8  # finders with separators
    modules -= 2 * (size - 16)  # timing patterns
    modules -= 1  # dark module
    modules -= 2 * 15  # format information
    count = len(alignment_positions(version))
    if count:
        patterns = count * count - 3
        modules -= patterns * 25
        # Alignment patterns on the timing lines take modules counted there already.
        modules += 2 * (count - 2) * 5
    if version >= 7:
        modules -= 2 * 18
    return modules


def total_codewords(version):
    return raw_data_modules(version) // 8


def data_codewords(version):
    return total_codewords(version) - ECC_PER_BLOCK_M[version] * BLOCKS_M[version]


def count_bits(version):
    return 8 if version < 10 else 16


def byte_capacity(version):
    return (data_codewords(version) * 8 - 4 - count_bits(version)) // 8


def choose_version(length):
    for version in range(1, 41):
        if length <= byte_capacity(version):
            return version
    return None


# --- codewords ------------------------------------------------------------------


def data_bits(payload, version):
    """Mode indicator, count, bytes, terminator and padding as data codewords."""
    bits = []

    def put(value, width):
        for shift in range(width - 1, -1, -1):
            bits.append((value >> shift) & 1)

    put(0b0100, 4)
    put(len(payload), count_bits(version))
    for byte in payload:
        put(byte, 8)
    capacity = data_codewords(version) * 8
    put(0, min(4, capacity - len(bits)))
    put(0, (-len(bits)) % 8)
    codewords = [int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8)]
    pad = (0xEC, 0x11)
    while len(codewords) < data_codewords(version):
        codewords.append(pad[(len(codewords) - len(bits) // 8) % 2])
    return codewords


def split_blocks(codewords, version):
    """Data codewords cut into blocks: the short ones first, long ones one longer."""
    blocks = BLOCKS_M[version]
    total = total_codewords(version)
    ecc = ECC_PER_BLOCK_M[version]
    long_blocks = total % blocks
    short_len = total // blocks - ecc
    out = []
    start = 0
    for index in range(blocks):
        length = short_len + (1 if index >= blocks - long_blocks else 0)
        out.append(codewords[start:start + length])
        start += length
    return out


def final_codewords(payload, version):
    blocks = split_blocks(data_bits(payload, version), version)
    ecc = ECC_PER_BLOCK_M[version]
    parity = [rs_remainder(block, ecc) for block in blocks]
    out = []
    for i in range(max(len(b) for b in blocks)):
        for block in blocks:
            if i < len(block):
                out.append(block[i])
    for i in range(ecc):
        for block in parity:
            out.append(block[i])
    return out


# --- format and version information -----------------------------------------


def format_bits(level_bits, mask):
    data = (level_bits << 3) | mask
    remainder = data
    for _ in range(10):
        remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537)
    return ((data << 10) | (remainder & 0x3FF)) ^ 0x5412


def version_bits(version):
    remainder = version
    for _ in range(12):
        remainder = (remainder << 1) ^ ((remainder >> 11) * 0x1F25)
    return (version << 12) | (remainder & 0xFFF)


# --- the matrix -------------------------------------------------------------------

MASKS = (
    lambda r, c: (r + c) % 2 == 0,
    lambda r, c: r % 2 == 0,
    lambda r, c: c % 3 == 0,
    lambda r, c: (r + c) % 3 == 0,
    lambda r, c: (r // 2 + c // 3) % 2 == 0,
    lambda r, c: (r * c) % 2 + (r * c) % 3 == 0,
    lambda r, c: ((r * c) % 2 + (r * c) % 3) % 2 == 0,
    lambda r, c: ((r + c) % 2 + (r * c) % 3) % 2 == 0,
)


class Symbol:
    """A QR symbol under construction: `dark[row][col]`, `function[row][col]`."""

    def __init__(self, version):
        self.version = version
        self.size = symbol_size(version)
        self.dark = [[False] * self.size for _ in range(self.size)]
        self.function = [[False] * self.size for _ in range(self.size)]
        self._place_function_patterns()

    def _set(self, row, col, dark):
        self.dark[row][col] = dark
        self.function[row][col] = True

    def _finder(self, top, left):
        for dr in range(-1, 8):
            for dc in range(-1, 8):
                row, col = top + dr, left + dc
                if not (0 <= row < self.size and 0 <= col < self.size):
                    continue
                ring = max(abs(dr - 3), abs(dc - 3))
                self._set(row, col, ring in (0, 1, 3))

    def _alignment(self, centre_row, centre_col):
        for dr in range(-2, 3):
            for dc in range(-2, 3):
                self._set(centre_row + dr, centre_col + dc, max(abs(dr), abs(dc)) != 1)

    def _place_function_patterns(self):
        size = self.size
        for i in range(size):
            self._set(6, i, i % 2 == 0)
            self._set(i, 6, i % 2 == 0)
        self._finder(0, 0)
        self._finder(0, size - 7)
        self._finder(size - 7, 0)
        positions = alignment_positions(self.version)
        last = len(positions) - 1
        for i, row in enumerate(positions):
            for j, col in enumerate(positions):
                if (i, j) in ((0, 0), (0, last), (last, 0)):
                    continue
                self._alignment(row, col)
        # Reserve the format areas (drawn per mask) and the dark module.
        self.draw_format(0)
        if self.version >= 7:
            self._draw_version()

    def draw_format(self, mask):
        bits = format_bits(LEVEL_M_BITS, mask)
        size = self.size

        def bit(i):
            return (bits >> i) & 1 == 1

        for i in range(6):
            self._set(i, 8, bit(i))
        self._set(7, 8, bit(6))
        self._set(8, 8, bit(7))
        self._set(8, 7, bit(8))
        for i in range(9, 15):
            self._set(8, 14 - i, bit(i))
        for i in range(8):
            self._set(8, size - 1 - i, bit(i))
        for i in range(8, 15):
            self._set(size - 15 + i, 8, bit(i))
        self._set(size - 8, 8, True)

    def _draw_version(self):
        bits = version_bits(self.version)
        for i in range(18):
            dark = (bits >> i) & 1 == 1
            a, b = self.size - 11 + i % 3, i // 3
            self._set(a, b, dark)  # bottom-left block
            self._set(b, a, dark)  # top-right block

    def place_codewords(self, codewords):
        size = self.size
        index = 0
        total = len(codewords) * 8
        right = size - 1
        while right >= 1:
            if right == 6:
                right = 5
            upward = ((right + 1) & 2) == 0
            for step in range(size):
                row = size - 1 - step if upward else step
                for col in (right, right - 1):
                    if self.function[row][col]:
                        continue
                    if index < total:
                        self.dark[row][col] = (codewords[index >> 3] >> (7 - (index & 7))) & 1 == 1
                        index += 1
                    # The remainder bits stay light.
            right -= 2

    def apply_mask(self, mask):
        test = MASKS[mask]
        for row in range(self.size):
            for col in range(self.size):
                if not self.function[row][col] and test(row, col):
                    self.dark[row][col] = not self.dark[row][col]

    def copy(self):
        other = Symbol.__new__(Symbol)
        other.version = self.version
        other.size = self.size
        other.dark = [list(r) for r in self.dark]
        other.function = self.function
        return other


# --- mask selection -----------------------------------------------------------------

_FINDER_LIKE = ((True, False, True, True, True, False, True, False, False, False, False),
                (False, False, False, False, True, False, True, True, True, False, True))


def _line_penalty(line):
    score = 0
    run_colour, run = None, 0
    for dark in line:
        if dark == run_colour:
            run += 1
        else:
            if run >= 5:
                score += 3 + (run - 5)
            run_colour, run = dark, 1
    if run >= 5:
        score += 3 + (run - 5)
    line = tuple(line)
    for start in range(len(line) - 10):
        if line[start:start + 11] in _FINDER_LIKE:
            score += 40
    return score


def penalty(matrix):
    size = len(matrix)
    score = 0
    for row in matrix:
        score += _line_penalty(row)
    for col in range(size):
        score += _line_penalty([matrix[row][col] for row in range(size)])
    for row in range(size - 1):
        for col in range(size - 1):
            colour = matrix[row][col]
            if colour == matrix[row][col + 1] == matrix[row + 1][col] == matrix[row + 1][col + 1]:
                score += 3
    dark = sum(sum(1 for m in row if m) for row in matrix)
    total = size * size
    # Each full 5 % step away from half dark costs 10.
    k = abs(dark * 20 - total * 10) // total
    score += 10 * k
    return score


def encode(payload, mask=None):
    """The module matrix (rows of booleans, True = dark) of `payload` (bytes).

    Raises ValueError when the payload is longer than a version 40 symbol holds.
    `mask` forces a data mask (tests); by default the lowest penalty wins.
    """
    version = choose_version(len(payload))
    if version is None:
        raise ValueError("payload of %d bytes exceeds %d" % (len(payload), byte_capacity(40)))
    base = Symbol(version)
    base.place_codewords(final_codewords(payload, version))
    best = None
    for candidate in (range(8) if mask is None else (mask,)):
        symbol = base.copy()
        symbol.function = [list(r) for r in base.function]
        symbol.apply_mask(candidate)
        symbol.draw_format(candidate)
        score = penalty(symbol.dark)
        if best is None or score < best[0]:
            best = (score, candidate, symbol)
    return best[2].dark


# --- PNG ------------------------------------------------------------------------------


def _chunk(zlib, kind, body):
    crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


def render_png(matrix, pixel_size, zlib):
    """An 8-bit greyscale PNG of `matrix` with a quiet zone, at least `pixel_size` wide.

    Modules are whole pixels; the symbol is centred in the requested edge.
    """
    modules = len(matrix) + 2 * QUIET_ZONE
    scale = max(1, pixel_size // modules)
    edge = max(pixel_size, modules * scale)
    offset = (edge - len(matrix) * scale) // 2
    white = b"\xff"
    rows = []
    blank = b"\x00" + white * edge
    for y in range(edge):
        module_row = (y - offset) // scale if y >= offset else -1
        if not 0 <= module_row < len(matrix):
            rows.append(blank)
            continue
        line = bytearray(white * edge)
        row = matrix[module_row]
        for col, dark in enumerate(row):
            if dark:
                start = offset + col * scale
                line[start:start + scale] = b"\x00" * scale
        rows.append(b"\x00" + bytes(line))
    raw = b"".join(rows)
    header = struct.pack(">IIBBBBB", edge, edge, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(zlib, b"IHDR", header)
            + _chunk(zlib, b"IDAT", zlib.compress(raw, 9)) + _chunk(zlib, b"IEND", b""))


# --- the process ---------------------------------------------------------------------


def failure(kind, summary, details=""):
    return {"ok": False, "error_kind": kind, "error_summary": summary, "error_details": details}


def render(request):
    """Answers one request object; never raises."""
    if not isinstance(request, dict):
        return failure("invalid_request", "The QR request must be a JSON object.")
    payload = request.get("payload")
    if not isinstance(payload, str) or not payload:
        return failure("invalid_request", "The QR request has no payload to encode.")
    pixel_size = request.get("pixel_size", 512)
    if isinstance(pixel_size, bool) or not isinstance(pixel_size, (int, float)) or not math.isfinite(pixel_size):
        return failure("invalid_request", "The QR request has no usable pixel size.",
                       "pixel_size must be a number, got %r." % (pixel_size,))
    if pixel_size > MAX_PIXEL_SIZE:
        return failure("invalid_request", "The requested QR image is too large.",
                       "pixel_size %s exceeds the limit of %d pixels." % (pixel_size, MAX_PIXEL_SIZE))
    pixel_size = max(MIN_PIXEL_SIZE, int(pixel_size))
    try:
        import zlib
    except ImportError as error:
        return failure("dependency_missing", "The QR renderer needs zlib to write PNG images.",
                       "This Python interpreter was built without the zlib module (%s)." % error)
    data = payload.encode("utf-8")
    try:
        matrix = encode(data)
    except ValueError:
        return failure("payload_too_long", "The payment request is too long for a QR code.",
                       "%d bytes to encode; a QR code holds at most %d." % (len(data), byte_capacity(40)))
    png = render_png(matrix, pixel_size, zlib)
    return {"ok": True, "png_base64": base64.b64encode(png).decode("ascii")}


def _emit(answer):
    sys.stdout.write(json.dumps(answer, separators=(",", ":")))
    sys.stdout.write("\n")
    sys.stdout.flush()


def main():
    raw = sys.stdin.buffer.read()
    try:
        text = raw.decode("utf-8")
        request = json.loads(text)
    except (ValueError, UnicodeDecodeError) as error:
        _emit(failure("invalid_request", "The QR request is not valid JSON.", str(error)))
        return 0

    import os

    if os.environ.get("VELMORA_RUNTIME_CALL_LOG") or os.environ.get("VELMORA_RUNTIME_FAULT_PLAN"):
        from velmora import _knobs

        _knobs.log_call(request, "wallet_qr", text)
        fault = _knobs.take_fault("wallet_qr")
        if fault is not None and fault.get("action") != "pass":
            return _knobs.apply_fault(fault, lambda: render(request), _emit)
    _emit(render(request))
    return 0


if __name__ == "__main__":
    sys.exit(main())
