"""Contract operations of the development stand-in runtime.

NOT cryptography and no virtual machine. Answers are deterministic:

* Call data is "0x", the first four bytes of SHA3-256 over the function's
  signature "name(type,...)", then the hex of the arguments as compact JSON
  in the ABI's input order.
* A read answers one value per ABI output, derived from SHA3-256 over the
  contract address and the call data (integers, booleans, addresses, text
  and bytes by the output's type); a raw read answers that digest.
* A write is a transfer of 0 VLM to the contract carrying the call data,
  submitted to the node like any other transfer.
"""

from velmora import _transfers
from velmora._addresses import is_valid_address, trimmed
from velmora._errors import RuntimeFailure


def _function(args):
    abi = args.get("abi")
    if isinstance(abi, dict):
        abi = abi.get("abi")
    if not isinstance(abi, list):
        raise RuntimeFailure("abi must be a list of entries")
    method = args.get("method")
    if not isinstance(method, str) or not method:
        raise RuntimeFailure("no method was named (method)")
    call_args = args.get("args", [])
    if call_args is None:
        call_args = []
    if not isinstance(call_args, (list, dict)):
        raise RuntimeFailure("args must be a list or an object")
    candidates = [entry for entry in abi if isinstance(entry, dict)
                  and entry.get("type", "function") == "function" and entry.get("name") == method]
    if not candidates:
        raise RuntimeFailure("method not found in the ABI: %s" % method)
    for entry in candidates:
        inputs = entry.get("inputs") if isinstance(entry.get("inputs"), list) else []
        inputs = [i if isinstance(i, dict) else {} for i in inputs]
        if isinstance(call_args, list) and len(call_args) == len(inputs):
            return entry, inputs, list(call_args)
        if isinstance(call_args, dict):
            names = [i.get("name") for i in inputs]
            if set(call_args) == set(names) and len(names) == len(set(names)):
                return entry, inputs, [call_args[name] for name in names]
    raise RuntimeFailure("the arguments do not match the inputs of %s" % method)


def _check_value(kind, value, name):
    kind = kind if isinstance(kind, str) else ""
    ok = True
    if kind.startswith(("uint", "int")) and "[" not in kind:
        ok = _transfers._store.is_int(value) or (isinstance(value, str) and value.lstrip("-").isdigit())
        if ok and kind.startswith("uint") and int(value) < 0:
            ok = False
    elif kind == "bool":
        ok = isinstance(value, bool)
    elif kind == "address":
        ok = is_valid_address(value)
    elif kind == "string":
        ok = isinstance(value, str)
    if not ok:
        raise RuntimeFailure("argument %s is not a valid %s: %r" % (name or "?", kind, value))


def call_data(args):
    import hashlib

    from velmora import _codec

    entry, inputs, values = _function(args)
    types = [i.get("type") if isinstance(i.get("type"), str) else "" for i in inputs]
    for spec, kind, value in zip(inputs, types, values):
        _check_value(kind, value, spec.get("name"))
    signature = "%s(%s)" % (entry["name"], ",".join(types))
    selector = hashlib.sha3_256(signature.encode("utf-8")).hexdigest()[:8]
    encoded = _codec.dumps(values).encode("utf-8").hex()
    return entry, signature, "0x" + selector + encoded


def _contract_address(args):
    address = args.get("contract_address")
    if not is_valid_address(address):
        raise RuntimeFailure("invalid contract address: %s" % (address,))
    return trimmed(address)


def _sender(args):
    sender = args.get("sender", "")
    if sender in (None, ""):
        return ""
    if not is_valid_address(sender):
        raise RuntimeFailure("invalid sender address: %s" % (sender,))
    return trimmed(sender)


def _positive_chain_id(args):
    chain_id = args.get("chain_id")
    if not _transfers._store.is_int(chain_id) or chain_id <= 0:
        raise RuntimeFailure("chain_id must be a positive integer")
    return chain_id


def _digest(contract, data):
    import hashlib

    return hashlib.sha3_256(("%s|%s" % (contract.lower(), data.lower())).encode("utf-8")).digest()


def _output(kind, digest, index):
    from pq.py.address import PREFIX, _bech32_chars

    word = digest[(index * 8) % 32:][:8].ljust(8, b"\0")
    kind = kind if isinstance(kind, str) else ""
    if kind.startswith("uint"):
        return int.from_bytes(word, "big")
    if kind.startswith("int"):
        return int.from_bytes(word, "big", signed=True)
    if kind == "bool":
        return bool(word[0] & 1)
    if kind == "address":
        return PREFIX + _bech32_chars(digest)
    if kind == "string":
        return "value-" + word.hex()
    return "0x" + word.hex()


def preview_contract_call(args):
    _, signature, payload = call_data(args)
    return {"payload": payload, "signature": signature}


def contract_read(args):
    contract = _contract_address(args)
    chain_id = _positive_chain_id(args)
    sender = _sender(args)
    entry, signature, payload = call_data(args)
    digest = _digest(contract, payload)
    outputs = entry.get("outputs") if isinstance(entry.get("outputs"), list) else []
    kinds = [o.get("type") if isinstance(o, dict) else "" for o in outputs]
    return {
        "contract_address": contract, "chain_id": chain_id, "sender": sender, "method": entry["name"],
        "signature": signature, "payload": payload,
        "result": [_output(kind, digest, index) for index, kind in enumerate(kinds)],
    }


def raw_contract_read(args):
    contract = _contract_address(args)
    sender = _sender(args)
    if args.get("data_hex") is not None and not isinstance(args.get("data_hex"), str):
        raise RuntimeFailure("data_hex must be hexadecimal text")
    data = _transfers._data_hex(args)
    return {"contract_address": contract, "sender": sender, "data_hex": "0x" + data,
            "result": "0x" + _digest(contract, data).hex()}


def contract_write(args):
    contract = _contract_address(args)
    _positive_chain_id(args)
    _, signature, payload = call_data(args)
    max_fee = _transfers._count(args, "max_fee", minimum=1)
    result = _transfers.submit(args, contract, 0, payload[2:], _transfers.DEFAULT_GAS_LIMIT, max_fee)
    result["payload"] = payload
    result["signature"] = signature
    return result
