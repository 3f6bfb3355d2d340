"""Addresses of the development stand-in SDK.

NOT cryptography. An address is "velm1" followed by a SHA3-256 digest of the
algorithm id and the public key, written five bits per character in the
bech32 alphabet (57 characters in all). There is no checksum.
"""

PREFIX = "velm1"
BECH32_ALPHABET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"


def _bech32_chars(data):
    bits = 0
    count = 0
    out = []
    for byte in data:
        bits = (bits << 8) | byte
        count += 8
        while count >= 5:
            count -= 5
            out.append(BECH32_ALPHABET[(bits >> count) & 31])
    if count:
        out.append(BECH32_ALPHABET[(bits << (5 - count)) & 31])
    return "".join(out)


def address_from_pubkey(public_key, alg_id):
    """The address text of `public_key` (bytes) under algorithm id `alg_id` (int)."""
    import hashlib

    if isinstance(alg_id, bool) or not isinstance(alg_id, int) or not 0 <= alg_id <= 0xFFFF:
        raise ValueError("algorithm id must be an integer from 0 to 65535")
    key = bytes(public_key)
    if not key:
        raise ValueError("public key must not be empty")
    digest = hashlib.sha3_256(b"velmora-standin-address:" + alg_id.to_bytes(2, "big") + key).digest()
    return PREFIX + _bech32_chars(digest)
