"""Local record of sent transfers (development stand-in runtime, not cryptography).

Beside the wallets file, named after it ("wallets.json" gives
"wallets.transfers.json"): {"format": "velmora.transfers", "version": 1,
"transfers": [...]}, one object per transfer this runtime submitted, with the
raw transaction and the status the node gave when it was admitted. It holds
no key material. Written like the wallets file: a 0600 temporary file renamed
into place, under a lock.
"""

import os

from velmora import _store
from velmora._errors import RuntimeFailure

FORMAT = "velmora.transfers"


def path_for(wallet_file):
    folder, name = os.path.split(wallet_file)
    stem, ext = os.path.splitext(name)
    return os.path.join(folder, "%s.transfers%s" % (stem, ext or ".json"))


def load(path):
    try:
        with open(path, "rb") as handle:
            data = handle.read()
    except FileNotFoundError:
        return []
    except OSError as error:
        raise RuntimeFailure("failed to read the transfer record %s: %s" % (path, error.strerror)) from None
    if not data.strip():
        return []
    from velmora import _codec

    try:
        root = _codec.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        raise RuntimeFailure("failed to parse the transfer record %s: %s" % (path, error)) from None
    transfers = root.get("transfers") if isinstance(root, dict) else None
    if not isinstance(transfers, list):
        raise RuntimeFailure("failed to parse the transfer record %s: transfers must be a list" % path)
    return [t for t in transfers if isinstance(t, dict) and isinstance(t.get("hash"), str)]


def append(path, transfer):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.close(fd)
    except FileExistsError:
        pass
    except OSError as error:
        raise RuntimeFailure("failed to create the transfer record %s: %s" % (path, error.strerror)) from None
    with _store.Locked(path):
        transfers = [t for t in load(path) if t.get("hash") != transfer["hash"]]
        transfers.append(transfer)
        root = {"format": FORMAT, "version": 1, "transfers": transfers}
        _store.write_atomic(path, _store.serialise(root))
