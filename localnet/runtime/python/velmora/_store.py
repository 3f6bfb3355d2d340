"""The canonical wallets file of the development stand-in runtime (not cryptography).

Layout (format "velmora.wallets", version 2), written indented by four spaces
with sorted keys and a final line feed:

    {"created_at": "...Z", "default": <wallet_id or null>, "format": "velmora.wallets",
     "updated_at": "...Z", "version": 2, "wallets": [<entry>, ...]}

An entry holds the public fields that list_wallets answers ("wallet_id",
"label", "address", "algorithm", "algorithm_id", "public_key_hex",
"created_at") plus "secret_key_hex". "is_default" is never stored: it is
derived from the root's "default" when listing.

Which files are read:

* A root carrying "format": "velmora.wallets" is ours. Its "version" must be
  1 or 2 (an integer); any other value, or none, is answered with
  "unsupported wallets.json version", because a file from a newer runtime
  cannot be read or rewritten without losing what it holds.
* Any other root is a file written by the wallet's own wallets-file import,
  which copies the chosen file verbatim: any "version" (or none) and entries
  that may hold only "address", "public_key_hex" and "secret_key_hex". Such
  files are listed, not refused, with "wallet_id" falling back to the
  address, "label" to "" and the algorithm to ML-DSA-65: refusing them would
  make the wallet replace a file the user has just imported.
* Unparsable text is "failed to parse wallet store", a root that is not an
  object likewise, and a "wallets" member that is not an array "wallets must
  be a list"; these are the phrases on which the wallet recovers the file.

Entries that are not objects or have no address are skipped when listing and
kept unchanged when the file is rewritten; members this runtime does not know
are kept as well. Every write goes to a temporary file created with mode 0600
beside the target, is forced to storage and renamed over the target, so the
path always holds the old or the new file. Writers hold an exclusive lock on
the file for their whole read-modify-write.
"""

import os
import time

from velmora._errors import RuntimeFailure

FORMAT = "velmora.wallets"
VERSION = 2
SUPPORTED_VERSIONS = (1, 2)

ALGORITHMS = {"dilithium3": 4097, "sphincs_shake_128s": 4098, "ml_dsa_65": 4099}
ALGORITHM_NAMES = {value: key for key, value in ALGORITHMS.items()}
DEFAULT_ALGORITHM = "ml_dsa_65"


def utc_now():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def wallet_file(args):
    """The "wallet_file" argument: an absolute path."""
    path = args.get("wallet_file")
    if not isinstance(path, str) or not path:
        raise RuntimeFailure("no wallets file was given (wallet_file)")
    if not os.path.isabs(path):
        raise RuntimeFailure("wallet_file must be an absolute path: %s" % path)
    return path


def empty_root():
    now = utc_now()
    return {"created_at": now, "default": None, "format": FORMAT, "updated_at": now, "version": VERSION,
            "wallets": []}


def check_root(root, what="wallet store"):
    """Raises the refusal for a root this runtime cannot read."""
    if not isinstance(root, dict):
        raise RuntimeFailure("failed to parse %s: the root is not a JSON object" % what)
    if root.get("format") == FORMAT:
        version = root.get("version")
        if not (is_int(version) and version in SUPPORTED_VERSIONS):
            raise RuntimeFailure(
                "unsupported wallets.json version: %s" % ("missing" if "version" not in root else repr(version)),
                "this runtime reads format %s versions %s" % (FORMAT, " and ".join(map(str, SUPPORTED_VERSIONS))),
            )
    if not isinstance(root.get("wallets"), list):
        raise RuntimeFailure("wallets must be a list")


def parse(data, what="wallet store"):
    from velmora import _codec

    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise RuntimeFailure("failed to parse %s: not UTF-8 text (%s)" % (what, error)) from None
    try:
        root = _codec.loads(text)
    except ValueError as error:
        raise RuntimeFailure("failed to parse %s: invalid JSON: %s" % (what, error)) from None
    check_root(root, what)
    return root


def read_bytes(path):
    try:
        with open(path, "rb") as handle:
            return handle.read()
    except FileNotFoundError:
        raise RuntimeFailure("wallet store does not exist: %s" % path) from None
    except IsADirectoryError:
        raise RuntimeFailure("failed to parse wallet store: %s is a directory" % path) from None
    except OSError as error:
        raise RuntimeFailure("failed to read wallet store %s: %s" % (path, error.strerror)) from None


def load(path):
    return parse(read_bytes(path))


def serialise(root):
    import json

    return (json.dumps(root, indent=4, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def write_atomic(path, data):
    """Writes `data` to `path` through a 0600 temporary file in the same folder."""
    import tempfile

    folder = os.path.dirname(path) or "."
    base = os.path.basename(path)
    try:
        fd, temporary = tempfile.mkstemp(prefix="." + base + ".", suffix=".tmp", dir=folder)
    except OSError as error:
        raise RuntimeFailure("failed to write %s: %s" % (path, error.strerror)) from None
    try:
        with os.fdopen(fd, "wb") as handle:
            handle.write(data)
            handle.flush()
            os.fsync(handle.fileno())
        os.replace(temporary, path)
    except OSError as error:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise RuntimeFailure("failed to write %s: %s" % (path, error.strerror)) from None
    try:
        dir_fd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(dir_fd)
        finally:
            os.close(dir_fd)
    except OSError:
        pass


class Locked:
    """Exclusive lock on an existing file, held across a read-modify-write.

    The lock sits on the file's inode, and every write renames a new inode
    into place, so after waiting for the lock the holder checks that the path
    still names the inode it locked, and tries again when it does not.
    """

    def __init__(self, path):
        self.path = path
        self.fd = None

    def __enter__(self):
        import fcntl

        while True:
            try:
                fd = os.open(self.path, os.O_RDONLY)
            except FileNotFoundError:
                raise RuntimeFailure("wallet store does not exist: %s" % self.path) from None
            except OSError as error:
                raise RuntimeFailure("failed to open %s: %s" % (self.path, error.strerror)) from None
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                now = os.stat(self.path)
            except FileNotFoundError:
                now = None
            held = os.fstat(fd)
            if now is not None and (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino):
                self.fd = fd
                return self
            os.close(fd)

    def __exit__(self, *exc):
        os.close(self.fd)
        self.fd = None
        return False


def save(path, root):
    """Writes `root` as our canonical format, keeping what it does not know."""
    root["format"] = FORMAT
    root["version"] = VERSION
    if not isinstance(root.get("created_at"), str):
        root["created_at"] = utc_now()
    root["updated_at"] = utc_now()
    default = root.get("default")
    if default is not None and not isinstance(default, str):
        root["default"] = None
    root.setdefault("default", None)
    for entry in root["wallets"]:
        if is_listable(entry):
            complete_entry(entry)
    write_atomic(path, serialise(root))


# --- entries ---------------------------------------------------------------

def is_listable(entry):
    return isinstance(entry, dict) and isinstance(entry.get("address"), str) and entry["address"] != ""


def wallet_id_of(entry):
    wallet_id = entry.get("wallet_id")
    if isinstance(wallet_id, str) and wallet_id:
        return wallet_id
    return entry["address"]


def algorithm_of(entry):
    name = entry.get("algorithm")
    number = entry.get("algorithm_id")
    if isinstance(name, str) and name in ALGORITHMS:
        return name, ALGORITHMS[name]
    if is_int(number) and number in ALGORITHM_NAMES:
        return ALGORITHM_NAMES[number], number
    return DEFAULT_ALGORITHM, ALGORITHMS[DEFAULT_ALGORITHM]


def complete_entry(entry):
    """Fills the canonical members an imported entry may lack."""
    entry["wallet_id"] = wallet_id_of(entry)
    if not isinstance(entry.get("label"), str):
        entry["label"] = ""
    entry["algorithm"], entry["algorithm_id"] = algorithm_of(entry)
    if not isinstance(entry.get("public_key_hex"), str):
        entry["public_key_hex"] = ""


def default_id(root):
    default = root.get("default")
    return default if isinstance(default, str) else None


def public_view(entry, root):
    """The wallet object of list_wallets and friends: never the secret key."""
    name, number = algorithm_of(entry)
    label = entry.get("label")
    public_key = entry.get("public_key_hex")
    wallet_id = wallet_id_of(entry)
    view = {
        "wallet_id": wallet_id,
        "label": label if isinstance(label, str) else "",
        "address": entry["address"],
        "algorithm": name,
        "algorithm_id": number,
        "public_key_hex": public_key if isinstance(public_key, str) else "",
        "is_default": wallet_id == default_id(root),
    }
    if isinstance(entry.get("created_at"), str):
        view["created_at"] = entry["created_at"]
    return view


def listable(root):
    return [entry for entry in root["wallets"] if is_listable(entry)]


def find(root, wallet_id):
    if not isinstance(wallet_id, str) or not wallet_id:
        raise RuntimeFailure("no wallet was named (wallet_id)")
    for entry in listable(root):
        if wallet_id_of(entry) == wallet_id:
            return entry
    raise RuntimeFailure("wallet not found: %s" % wallet_id)


def find_by_address(root, address):
    wanted = address.lower()
    for entry in listable(root):
        if entry["address"].lower() == wanted:
            return entry
    return None
