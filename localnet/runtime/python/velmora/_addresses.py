"""The address check of the development stand-in runtime (not cryptography).

The same rule as the wallet's address book: after trimming, "velm1" and then
one or more lower-case bech32 characters, 10 to 128 UTF-16 code units in all.
No checksum.
"""

PREFIX = "velm1"
_BECH32 = frozenset("qpzry9x8gf2tvdw0s3jn54khce6mua7l")
# What the wallet's text trimming removes besides the Unicode space separators.
_TRIMMED = frozenset("\t\n\v\f\r \x85\xa0")


def _is_space(ch):
    if ch in _TRIMMED:
        return True
    if ch < "\x80":
        return False
    import unicodedata

    return unicodedata.category(ch) in ("Zs", "Zl", "Zp")


def trimmed(text):
    start, end = 0, len(text)
    while start < end and _is_space(text[start]):
        start += 1
    while end > start and _is_space(text[end - 1]):
        end -= 1
    return text[start:end]


def is_valid_address(text):
    if not isinstance(text, str):
        return False
    text = trimmed(text)
    if not text.startswith(PREFIX):
        return False
    # Characters outside the Basic Multilingual Plane count twice, as in UTF-16;
    # they cannot pass the alphabet test anyway.
    length = len(text) + sum(1 for ch in text if ord(ch) > 0xFFFF)
    if not 10 <= length <= 128:
        return False
    return all(ch in _BECH32 for ch in text[len(PREFIX):])


def validate_address(args):
    return {"valid": is_valid_address(args.get("address"))}
