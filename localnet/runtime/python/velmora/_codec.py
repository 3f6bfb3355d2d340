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
    text = text.strip(_JSON_SPACE)
    try:
        value, end = _scanner(text, 0)
    except StopIteration as stop:
        raise ValueError("Expecting value at character %d" % stop.value) from None
    if end != len(text):
        raise ValueError("Extra data at character %d" % end)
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
