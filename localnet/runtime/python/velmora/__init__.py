"""Development stand-in for the Velmora runtime.

This package is NOT cryptography and holds no real keys: it exists so the
wallet can be built, run and tested end to end on a machine without the real
runtime. Keys are random bytes of the real sizes, addresses a digest of the
public key written in the bech32 alphabet, and "signing" is the plain
transaction object handed to the local node. Python standard library only.
"""
