"""JSON for the bridge's request and answer (development stand-in, not cryptography).

The wallet starts one interpreter per operation and waits for it, so start-up
time is the bridge's whole cost. Importing the json package pulls in the
regular-expression engine and enum, which costs about as much again as the
interpreter's own start; the C accelerator underneath it does the same work
without them. When the accelerator is missing, the json package is used.
"""

try:
    import _json
except ImportError:  # pragma: no cover - every CPython build has it
    _json = None


def _constant(name):
    return {"-Infinity": float("-inf"), "Infinity": float("inf"), "NaN": float("nan")}[name]


class _Context:
    strict = True
    object_hook = None
    object_pairs_hook = None
    parse_float = float
    parse_int = int
    parse_constant = staticmethod(_constant)
    memo = None


def _default(value):
    raise TypeError("Object of type %s is not JSON serializable" % type(value).__name__)


_scanner = None
if _json is not None:
    try:
        _scanner = _json.make_scanner(_Context())
    except Exception:  # pragma: no cover
        _scanner = None

_JSON_SPACE = " \t\n\r"


def loads(text):
    """Parses one JSON document; ValueError when `text` is not exactly one."""
    if _scanner is None:
        import json

        return json.loads(text)
    stripped = text.strip(_JSON_SPACE)
    try:
        value, end = _scanner(stripped, 0)
    except (StopIteration, ValueError, SystemError):
        # The accelerator reports syntax errors through the json package's own
        # error type and finds it only once that package is loaded; a
        # malformed document is rare, so let the package say what is wrong.
        import json

        return json.loads(text)
    if end != len(stripped):
        import json

        return json.loads(text)
    return value


def dumps(value):
    """Compact, ASCII-only JSON text."""
    if _scanner is None:
        import json

        return json.dumps(value, separators=(",", ":"), allow_nan=False)
    # A fresh marker table per call: a failed encoding may leave entries behind.
    encoder = _json.make_encoder(
        {}, _default, _json.encode_basestring_ascii, None, ":", ",", False, False, False
    )
    return "".join(encoder(value, 0))
