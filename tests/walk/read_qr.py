"""Reads a QR code's payload back from its pixels: one line of hex per pixel row
of an 8-bit grey image on standard input, the payload on standard output.
Uses the reader the stand-in runtime's own tests check the renderer with, so a
picture it accepts is a well-formed symbol and not only a blob of dark squares."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "runtime"))

import test_qr  # noqa: E402  (found through the path above)


def main():
    rows = [bytes.fromhex(line) for line in sys.stdin.read().split()]
    grid, _left, _top, _scale = test_qr.modules_from_pixels(rows)
    payload, _version, _mask = test_qr.decode(unittest.TestCase(), grid)
    sys.stdout.write(payload.decode("utf-8"))


if __name__ == "__main__":
    main()
