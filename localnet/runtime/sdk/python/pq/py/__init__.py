"""Pure-Python part of the development stand-in SDK (not cryptography)."""
