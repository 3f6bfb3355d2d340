"""Wallet backend bridge of the development stand-in runtime.

NOT cryptography: see the package docstring. One request per process: the
wallet writes {"op": ..., "args": {...}} to standard input and closes it; the
bridge prints one JSON object, {"ok": true, "result": {...}} or
{"ok": false, "error": {"message": ..., "details": ...}}, and exits 0.
"args" may carry "wallet_file", "rpc_url" and "explorer_url" besides the
operation's own keys. Test knobs: see velmora._knobs.

Only what an operation needs is imported, and only when it runs: the wallet
starts one interpreter per operation and waits for it.
"""

import os
import sys

from velmora import _codec
from velmora._errors import RuntimeFailure

# operation -> (module, function)
OPERATIONS = {
    "init_store": ("velmora._wallet_ops", "init_store"),
    "list_wallets": ("velmora._wallet_ops", "list_wallets"),
    "supported_algorithms": ("velmora._wallet_ops", "supported_algorithms"),
    "create_wallet": ("velmora._wallet_ops", "create_wallet"),
    "import_wallets": ("velmora._wallet_ops", "import_wallets"),
    "remove_wallet": ("velmora._wallet_ops", "remove_wallet"),
    "rename_wallet": ("velmora._wallet_ops", "rename_wallet"),
    "set_default": ("velmora._wallet_ops", "set_default"),
    "export_public": ("velmora._wallet_ops", "export_public"),
    "export_secret": ("velmora._wallet_ops", "export_secret"),
    "validate_address": ("velmora._addresses", "validate_address"),
    "send_transaction": ("velmora._transfers", "send_transaction"),
    "fetch_history": ("velmora._transfers", "fetch_history"),
    "transaction_details": ("velmora._transfers", "transaction_details"),
    "transaction_status": ("velmora._transfers", "transaction_status"),
    "contract_read": ("velmora._contracts", "contract_read"),
    "raw_contract_read": ("velmora._contracts", "raw_contract_read"),
    "preview_contract_call": ("velmora._contracts", "preview_contract_call"),
    "contract_write": ("velmora._contracts", "contract_write"),
}


def _failure(message, details=None):
    return RuntimeFailure(message, details).answer()


def dispatch(op, args):
    """Runs one operation and returns its answer object; never raises."""
    if not isinstance(op, str) or op not in OPERATIONS:
        return _failure("unknown operation: %s" % (op,))
    if not isinstance(args, dict):
        return _failure("args must be a JSON object")
    module_name, function_name = OPERATIONS[op]
    try:
        module = __import__(module_name, fromlist=[function_name])
        result = getattr(module, function_name)(args)
    except RuntimeFailure as failure:
        return failure.answer()
    except Exception as error:  # an answer, not a traceback on the wallet's screen
        return _failure("the stand-in runtime failed in %s" % op, "%s: %s" % (type(error).__name__, error))
    return {"ok": True, "result": result}


def _emit(answer):
    sys.stdout.write(_codec.dumps(answer))
    sys.stdout.write("\n")
    sys.stdout.flush()


def main():
    data = sys.stdin.buffer.read()
    try:
        text = data.decode("utf-8")
        request = _codec.loads(text)
    except (ValueError, UnicodeDecodeError) as error:
        _emit(_failure("the request is not valid JSON", str(error)))
        return 0
    if not isinstance(request, dict):
        _emit(_failure("the request must be a JSON object"))
        return 0
    op = request.get("op")
    args = request.get("args", {})

    fault = None
    if os.environ.get("VELMORA_RUNTIME_CALL_LOG") or os.environ.get("VELMORA_RUNTIME_FAULT_PLAN"):
        from velmora import _knobs

        _knobs.log_call(request, op, text)
        fault = _knobs.take_fault(str(op))
        if fault is not None and fault.get("action") != "pass":
            return _knobs.apply_fault(fault, lambda: dispatch(op, args), _emit)
    _emit(dispatch(op, args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
