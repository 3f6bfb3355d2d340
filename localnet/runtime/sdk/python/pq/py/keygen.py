"""Key generation of the development stand-in SDK.

NOT cryptography. keygen_sig(name) returns (public_key, secret_key) as bytes of
the named scheme's real sizes: the secret key is random, the public key is a
digest stretched over the secret key, so a key pair always belongs together
but proves nothing.
"""

import hashlib
import os

# name -> (algorithm id, public key bytes, secret key bytes)
SCHEMES = {
    "dilithium3": (4097, 1952, 4000),
    "sphincs_shake_128s": (4098, 32, 64),
    "ml_dsa_65": (4099, 1952, 4032),
}

DISPLAY_NAMES = {
    "dilithium3": "Dilithium3",
    "sphincs_shake_128s": "SPHINCS+ SHAKE-128s",
    "ml_dsa_65": "ML-DSA-65",
}


def scheme_sizes(name):
    """(public key size, secret key size) of a scheme; ValueError for other names."""
    if name not in SCHEMES:
        raise ValueError("unsupported signature algorithm: %r" % (name,))
    _, public_size, secret_size = SCHEMES[name]
    return public_size, secret_size


def public_key_for(name, secret_key):
    public_size, _ = scheme_sizes(name)
    return hashlib.shake_256(b"velmora-standin-public-key:" + name.encode("ascii") + b":" + secret_key).digest(
        public_size
    )


def keygen_sig(name):
    """Returns a new (public_key, secret_key) pair of bytes for the scheme `name`."""
    if not isinstance(name, str):
        raise TypeError("algorithm name must be a string")
    _, secret_size = scheme_sizes(name)
    secret_key = os.urandom(secret_size)
    return public_key_for(name, secret_key), secret_key
