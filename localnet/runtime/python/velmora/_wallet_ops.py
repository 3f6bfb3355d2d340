"""Store and account operations of the development stand-in runtime (not cryptography)."""

import os

from velmora import _store
from velmora._errors import RuntimeFailure


def _string_arg(args, key, allow_empty=True):
    value = args.get(key)
    if not isinstance(value, str) or (not allow_empty and value == ""):
        raise RuntimeFailure("%s must be %sa string" % (key, "" if allow_empty else "a non-empty "))
    return value


def init_store(args):
    path = _store.wallet_file(args)
    if not os.path.exists(path):
        # The wallet creates the empty file before it asks; a runtime asked
        # first makes the same one. An existing file is only read.
        if not os.path.isdir(os.path.dirname(path)):
            raise RuntimeFailure("wallet store folder does not exist: %s" % os.path.dirname(path))
        _store.write_atomic(path, _store.serialise(_store.empty_root()))
    root = _store.load(path)
    return {"wallet_file": path, "wallet_count": len(_store.listable(root))}


def list_wallets(args):
    path = _store.wallet_file(args)
    root = _store.load(path)
    return {"wallets": [_store.public_view(entry, root) for entry in _store.listable(root)]}


def supported_algorithms(args):
    from pq.py import keygen

    order = ("ml_dsa_65", "dilithium3", "sphincs_shake_128s")
    return {
        "algorithms": [
            {"name": name, "display_name": keygen.DISPLAY_NAMES[name], "alg_id": _store.ALGORITHMS[name]}
            for name in order
        ]
    }


def create_wallet(args):
    import uuid

    from pq.py.address import address_from_pubkey
    from pq.py.keygen import keygen_sig

    path = _store.wallet_file(args)
    label = args.get("label", "")
    if not isinstance(label, str):
        raise RuntimeFailure("label must be a string")
    algorithm = args.get("algorithm", _store.DEFAULT_ALGORITHM)
    if algorithm not in _store.ALGORITHMS:
        raise RuntimeFailure("unsupported signature algorithm: %s" % (algorithm,))
    alg_id = _store.ALGORITHMS[algorithm]
    public_key, secret_key = keygen_sig(algorithm)
    address = address_from_pubkey(public_key, alg_id)
    with _store.Locked(path):
        root = _store.load(path)
        if _store.find_by_address(root, address) is not None:
            raise RuntimeFailure("a wallet with address %s already exists" % address)
        entry = {
            "wallet_id": str(uuid.uuid4()),
            "label": label,
            "address": address,
            "algorithm": algorithm,
            "algorithm_id": alg_id,
            "public_key_hex": public_key.hex(),
            "secret_key_hex": secret_key.hex(),
            "created_at": _store.utc_now(),
        }
        root["wallets"].append(entry)
        if not _has_valid_default(root):
            root["default"] = entry["wallet_id"]
        _store.save(path, root)
    return {"wallet": _store.public_view(entry, root)}


def _has_valid_default(root):
    default = _store.default_id(root)
    return default is not None and any(_store.wallet_id_of(e) == default for e in _store.listable(root))


def _read_source(source):
    try:
        with open(source, "rb") as handle:
            data = handle.read()
    except OSError as error:
        raise RuntimeFailure("cannot read %s: %s" % (source, error.strerror or error)) from None
    root = _store.parse(data, "source file")
    for index, entry in enumerate(root["wallets"]):
        if not isinstance(entry, dict):
            raise RuntimeFailure("wallet at index %d of the source file is not an object" % index)
        for key in ("address", "public_key_hex", "secret_key_hex"):
            if not isinstance(entry.get(key), str) or entry[key] == "":
                raise RuntimeFailure("wallet at index %d of the source file has no %s" % (index, key))
    return root


def _unique_id(candidate, address, taken):
    import uuid

    for option in (candidate, address):
        if isinstance(option, str) and option and option not in taken:
            return option
    while True:
        option = str(uuid.uuid4())
        if option not in taken:
            return option


def import_wallets(args):
    path = _store.wallet_file(args)
    source = _string_arg(args, "source_file", allow_empty=False)
    mode = args.get("mode")
    if mode not in ("merge", "replace"):
        raise RuntimeFailure('mode must be "merge" or "replace"')
    incoming_root = _read_source(source)
    with _store.Locked(path):
        root = _store.load(path)
        if mode == "replace":
            kept = [entry for entry in root["wallets"] if not _store.is_listable(entry)]
            root["wallets"] = kept
            root["default"] = None
        known = {entry["address"].lower() for entry in _store.listable(root)}
        taken = {_store.wallet_id_of(entry) for entry in _store.listable(root)}
        incoming_default = _store.default_id(incoming_root)
        mapped_default = None
        imported = skipped = 0
        for entry in incoming_root["wallets"]:
            key = entry["address"].lower()
            if key in known:
                skipped += 1
                continue
            copy = dict(entry)
            original_id = _store.wallet_id_of(entry)
            copy["wallet_id"] = _unique_id(entry.get("wallet_id"), entry["address"], taken)
            _store.complete_entry(copy)
            if not isinstance(copy.get("created_at"), str):
                copy["created_at"] = _store.utc_now()
            root["wallets"].append(copy)
            known.add(key)
            taken.add(copy["wallet_id"])
            imported += 1
            if incoming_default is not None and original_id == incoming_default and mapped_default is None:
                mapped_default = copy["wallet_id"]
        if not _has_valid_default(root):
            root["default"] = mapped_default
        _store.save(path, root)
    return {"mode": mode, "imported": imported, "duplicates_skipped": skipped,
            "wallet_count": len(_store.listable(root))}


def remove_wallet(args):
    path = _store.wallet_file(args)
    with _store.Locked(path):
        root = _store.load(path)
        entry = _store.find(root, args.get("wallet_id"))
        removed_id = _store.wallet_id_of(entry)
        root["wallets"] = [e for e in root["wallets"] if e is not entry]
        if _store.default_id(root) == removed_id:
            remaining = _store.listable(root)
            root["default"] = _store.wallet_id_of(remaining[0]) if remaining else None
        _store.save(path, root)
    return {"wallet_id": removed_id}


def rename_wallet(args):
    path = _store.wallet_file(args)
    label = _string_arg(args, "label")
    with _store.Locked(path):
        root = _store.load(path)
        entry = _store.find(root, args.get("wallet_id"))
        entry["label"] = label
        _store.save(path, root)
    return {"wallet": _store.public_view(entry, root)}


def set_default(args):
    path = _store.wallet_file(args)
    with _store.Locked(path):
        root = _store.load(path)
        entry = _store.find(root, args.get("wallet_id"))
        root["default"] = _store.wallet_id_of(entry)
        _store.save(path, root)
    return {"wallet": _store.public_view(entry, root)}


def export_public(args):
    root = _store.load(_store.wallet_file(args))
    return {"wallet": _store.public_view(_store.find(root, args.get("wallet_id")), root)}


def export_secret(args):
    path = _store.wallet_file(args)
    destination = _string_arg(args, "destination", allow_empty=False)
    if not os.path.isabs(destination):
        raise RuntimeFailure("destination must be an absolute path: %s" % destination)
    if os.path.isdir(destination):
        raise RuntimeFailure("destination is a folder: %s" % destination)
    if os.path.realpath(destination) == os.path.realpath(path) or (
        os.path.exists(destination) and os.path.samefile(destination, path)
    ):
        raise RuntimeFailure("destination is the wallets file itself: %s" % destination)
    root = _store.load(path)
    entry = dict(_store.find(root, args.get("wallet_id")))
    _store.complete_entry(entry)
    if not isinstance(entry.get("secret_key_hex"), str) or not entry["secret_key_hex"]:
        raise RuntimeFailure("wallet %s holds no secret key" % entry["wallet_id"])
    # A wallets file of its own, so the export can be imported again.
    exported = _store.empty_root()
    exported["wallets"] = [entry]
    exported["default"] = entry["wallet_id"]
    _store.write_atomic(os.path.realpath(destination), _store.serialise(exported))
    return {"wallet_id": entry["wallet_id"], "destination": destination}
