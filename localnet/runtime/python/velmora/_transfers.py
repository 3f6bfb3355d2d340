"""Transfers, history and transaction lookups of the development stand-in runtime.

NOT cryptography. A "signed" transaction is the compact JSON object the local
node takes, {"from", "to", "amount", "fee", "nonce"[, "data"]} with amounts in
base units (1 VLM = 10^9), sent as hex with tx.sendRawTransaction; its hash is
"0x" followed by the SHA-256 of those bytes. The sender must be a wallet of
the store that holds a secret key.

History items carry the history screen's keys: "time" (ISO 8601 UTC),
"hash", "direction" ("incoming", "outgoing" or "self", seen from the wallets
asked about), "amount" and "fee" (VLM text with 9 decimals), "status",
"block_height" (null until mined) and "counterparty". Status words: a
transfer only this runtime knows is "mempool_accepted" (or "broadcast" when
the node did not admit it); from the node, waiting is "pending", mined is
"confirmed", final is "SUCCESS", and dropped, evicted or failed is "FAILED".
"""

import os

from velmora import _node, _records, _store
from velmora._addresses import is_valid_address, trimmed
from velmora._errors import RuntimeFailure

BASE_UNITS = 10 ** 9
MAX_UNITS = 2 ** 64 - 1
DEFAULT_GAS_LIMIT = 21000


# --- amounts ------------------------------------------------------------------

def parse_vlm(text, key="amount"):
    """VLM text with at most 9 decimals to base units, exactly (no floats)."""
    if not isinstance(text, str):
        raise RuntimeFailure("%s must be VLM text such as 1.500000000" % key)
    whole, dot, fraction = text.partition(".")
    digits = "0123456789"
    if (not whole or any(c not in digits for c in whole) or (dot and not fraction)
            or any(c not in digits for c in fraction) or len(fraction) > 9):
        raise RuntimeFailure("%s must be VLM text with at most 9 decimals: %r" % (key, text))
    units = int(whole) * BASE_UNITS + int(fraction.ljust(9, "0") or "0")
    if units > MAX_UNITS:
        raise RuntimeFailure("%s is too large: %s" % (key, text))
    return units


def format_vlm(units):
    sign = "-" if units < 0 else ""
    whole, fraction = divmod(abs(units), BASE_UNITS)
    return "%s%d.%09d" % (sign, whole, fraction)


def _count(args, key, minimum=0, default=None):
    """An optional non-negative JSON integer argument."""
    if key not in args or args[key] is None:
        return default
    value = args[key]
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if not _store.is_int(value) or value < minimum or value > MAX_UNITS:
        raise RuntimeFailure("%s must be an integer of at least %d" % (key, minimum))
    return value


def _data_hex(args):
    value = args.get("data_hex")
    if value is None:
        return ""
    if not isinstance(value, str):
        raise RuntimeFailure("data_hex must be hexadecimal text")
    text = value.strip()
    if text[:2] in ("0x", "0X"):
        text = text[2:]
    if len(text) % 2 or any(c not in "0123456789abcdefABCDEF" for c in text):
        raise RuntimeFailure("data_hex must be even-length hexadecimal: %r" % value)
    return text.lower()


# --- node helpers -----------------------------------------------------------------

def _min_gas_price(node):
    try:
        params = node.call("chain.getParams", [])
    except _node.NodeRefused:
        return None
    if not isinstance(params, dict):
        return None
    for holder in (params, params.get("block"), params.get("mempool"), params.get("fees")):
        if isinstance(holder, dict):
            for key in ("min_gas_price", "minGasPrice"):
                price = _node.as_int(holder.get(key))
                if price is not None and price > 0:
                    return price
    return None


def _chain_id(node):
    value = node.call("chain.getChainId", [])
    if isinstance(value, dict):
        value = value.get("chainId", value.get("chain_id"))
    return _node.as_int(value)


def _head_height(node):
    try:
        head = node.call("chain.getHead", [])
    except _node.NodeRefused:
        return None
    return _node.as_int(head.get("height")) if isinstance(head, dict) else None


def _node_nonce(node, address):
    """The next nonce the node will take: past its pending transactions too."""
    for tag in ("pending", "latest"):
        try:
            nonce = _node.as_int(node.call("state.getNonce", [address, tag]))
        except _node.NodeRefused:
            continue
        if nonce is not None and nonce >= 0:
            return nonce
    return None


# --- submission -------------------------------------------------------------------

def submit(args, to_address, amount, data, gas_limit, max_fee):
    """Builds, submits and records one transaction; returns the answer's result."""
    import hashlib

    path = _store.wallet_file(args)
    sender = args.get("from_address")
    if not isinstance(sender, str) or not sender.strip():
        raise RuntimeFailure("no sending address was given (from_address)")
    root = _store.load(path)
    entry = _store.find_by_address(root, trimmed(sender))
    if entry is None:
        raise RuntimeFailure("the sending address is not a wallet of this store: %s" % sender)
    if not isinstance(entry.get("secret_key_hex"), str) or not entry["secret_key_hex"]:
        raise RuntimeFailure("wallet %s holds no secret key and cannot sign" % entry["address"])
    sender = entry["address"]

    nonce = _count(args, "nonce")
    valid_after = _count(args, "valid_after")
    valid_until = _count(args, "valid_until")
    chain_id = args.get("chain_id")
    if chain_id is not None and not _store.is_int(chain_id):
        raise RuntimeFailure("chain_id must be an integer")
    if valid_after is not None and valid_until is not None and valid_after >= valid_until:
        raise RuntimeFailure("valid_until must be greater than valid_after")

    node = _node.Node(_node.rpc_url(args))
    if chain_id is not None:
        node_chain = _chain_id(node)
        if node_chain != chain_id:
            raise RuntimeFailure("chain id %d does not match the node's chain id %s" % (chain_id, node_chain))
    if valid_after is not None or valid_until is not None:
        head = _head_height(node)
        if head is not None and valid_until is not None and head > valid_until:
            raise RuntimeFailure("the transaction expired at height %d (the node is at %d)" % (valid_until, head))
        if head is not None and valid_after is not None and head < valid_after:
            raise RuntimeFailure("the transaction is not valid before height %d (the node is at %d)"
                                 % (valid_after, head))
    if max_fee is None:
        max_fee = _min_gas_price(node) or 1
    fee = gas_limit * max_fee
    if fee > MAX_UNITS:
        raise RuntimeFailure("the fee (gas limit times max_fee) is too large")

    record_path = _records.path_for(path)
    if nonce is None:
        nonce = _node_nonce(node, sender)
    if nonce is None:
        # A node that does not count nonces: continue after this runtime's own.
        sent = [t.get("nonce") for t in _records.load(record_path)
                if isinstance(t.get("from"), str) and t["from"].lower() == sender.lower()
                and _store.is_int(t.get("nonce"))]
        nonce = max(sent) + 1 if sent else 0

    from velmora import _codec

    transaction = {"from": sender, "to": to_address, "amount": amount, "fee": fee, "nonce": nonce}
    if data:
        transaction["data"] = data
    raw = _codec.dumps(transaction).encode("utf-8")
    raw_hex = raw.hex()
    computed_hash = "0x" + hashlib.sha256(raw).hexdigest()

    try:
        answer = node.call("tx.sendRawTransaction", [raw_hex])
    except _node.NodeRefused as refusal:
        raise RuntimeFailure("the node refused the transaction: %s" % refusal.message) from None
    if isinstance(answer, dict):
        answer = answer.get("hash", answer.get("tx_hash", answer.get("txHash")))
    tx_hash = answer if isinstance(answer, str) and answer else computed_hash

    status = "mempool_accepted"
    result = {
        "tx_hash": tx_hash,
        "wallet_record_status": status,
        "mempool_admitted": True,
        "raw_transaction": raw_hex,
        "from_address": sender,
        "to_address": to_address,
        "amount": format_vlm(amount),
        "fee": fee,
        "nonce": nonce,
    }
    record = {
        "hash": tx_hash, "from": sender, "to": to_address, "amount": amount, "fee": fee, "nonce": nonce,
        "gas_limit": gas_limit, "max_fee": max_fee, "data_hex": data, "status": status,
        "raw_transaction": raw_hex, "time": _store.utc_now(),
    }
    for key, value in (("chain_id", chain_id), ("valid_after", valid_after), ("valid_until", valid_until)):
        if value is not None:
            record[key] = value
    try:
        _records.append(record_path, record)
    except RuntimeFailure as failure:
        # The node has the transfer: answering failure now would invite the
        # user to send it again.
        result["wallet_record_status"] = "broadcast"
        result["record_error"] = failure.message
    return result


def send_transaction(args):
    recipient = args.get("to_address")
    if not isinstance(recipient, str) or not is_valid_address(recipient):
        raise RuntimeFailure("invalid recipient address: %s" % (recipient,))
    amount = parse_vlm(args.get("amount"))
    gas_limit = _count(args, "gas_limit", minimum=1, default=DEFAULT_GAS_LIMIT)
    max_fee = _count(args, "max_fee", minimum=1)
    return submit(args, trimmed(recipient), amount, _data_hex(args), gas_limit, max_fee)


# --- history and lookups -------------------------------------------------------------

_STATUS_WORDS = {
    "pending": "pending", "mempool": "pending", "queued": "pending",
    "confirmed": "confirmed", "included": "confirmed", "mined": "confirmed", "in_block": "confirmed",
    "finalized": "SUCCESS", "final": "SUCCESS", "success": "SUCCESS",
    "failed": "FAILED", "dropped": "FAILED", "evicted": "FAILED", "rejected": "FAILED", "reverted": "FAILED",
    "broadcast": "broadcast", "mempool_accepted": "mempool_accepted",
}


def history_status(word, finalized=False):
    if not isinstance(word, str):
        return "unknown"
    mapped = _STATUS_WORDS.get(word.strip().lower(), word.strip())
    if finalized and mapped == "confirmed":
        return "SUCCESS"
    return mapped


def _time_text(value):
    import time

    if isinstance(value, str):
        return value
    seconds = _node.as_int(value)
    if seconds is None:
        return ""
    if seconds > 10 ** 11:  # milliseconds
        seconds //= 1000
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def _parse_time(text, key):
    from datetime import datetime, timezone

    if text is None:
        return None
    if not isinstance(text, str):
        raise RuntimeFailure("%s must be ISO 8601 text" % key)
    try:
        moment = datetime.fromisoformat(text.strip().replace("Z", "+00:00"))
    except ValueError:
        raise RuntimeFailure("%s is not an ISO 8601 time: %r" % (key, text)) from None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=timezone.utc)
    return moment.timestamp()


def _units(value):
    units = _node.as_int(value)
    return units if units is not None else 0


def _scope(args, root):
    wallet_id = args.get("wallet_id")
    if wallet_id is not None and wallet_id != "":
        return [_store.find(root, wallet_id)["address"]]
    return [entry["address"] for entry in _store.listable(root)]


def fetch_history(args):
    path = _store.wallet_file(args)
    root = _store.load(path)
    addresses = _scope(args, root)
    mine = {address.lower() for address in addresses}

    direction_filter = args.get("direction", "all")
    if direction_filter not in ("all", "incoming", "outgoing", "self"):
        raise RuntimeFailure("unknown direction filter: %r" % (direction_filter,))
    status_filter = args.get("status", "all")
    if not isinstance(status_filter, str):
        raise RuntimeFailure("status must be text")
    search = args.get("search", "")
    if not isinstance(search, str):
        raise RuntimeFailure("search must be text")
    search = search.strip().lower()
    start = _parse_time(args.get("start_time"), "start_time")
    end = _parse_time(args.get("end_time"), "end_time")

    transfers = {}
    for record in _records.load(_records.path_for(path)):
        if record.get("from", "").lower() in mine or str(record.get("to", "")).lower() in mine:
            transfers[record["hash"]] = {
                "hash": record["hash"], "from": record.get("from", ""), "to": record.get("to", ""),
                "amount": record.get("amount"), "fee": record.get("fee"), "block_height": None,
                "timestamp": record.get("time"), "status": history_status(record.get("status")),
            }
    result = {}
    url = args.get("rpc_url")
    if isinstance(url, str) and url.strip() and addresses:
        node = _node.Node(url.strip())
        try:
            for address in addresses:
                listed = node.call("localnet.getTransfers", [address])
                for item in listed if isinstance(listed, list) else []:
                    if isinstance(item, dict) and isinstance(item.get("hash"), str):
                        known = transfers.get(item["hash"], {})
                        merged = dict(known)
                        merged.update({k: v for k, v in item.items() if v is not None})
                        merged["status"] = history_status(item.get("status", known.get("status")),
                                                          item.get("finalized") is True)
                        transfers[item["hash"]] = merged
        except (_node.NodeUnreachable, _node.NodeRefused) as failure:
            # What this runtime recorded itself is still worth showing.
            result["node_error"] = failure.message

    items = []
    for transfer in transfers.values():
        sender = str(transfer.get("from", ""))
        recipient = str(transfer.get("to", ""))
        outgoing, incoming = sender.lower() in mine, recipient.lower() in mine
        direction = "self" if outgoing and incoming else ("outgoing" if outgoing else "incoming")
        if direction_filter != "all" and direction != direction_filter:
            continue
        status = transfer.get("status", "unknown")
        if status_filter.lower() != "all" and status.lower() != status_filter.lower():
            continue
        counterparty = sender if direction == "incoming" else recipient
        if search and not any(search in text.lower() for text in (transfer["hash"], sender, recipient)):
            continue
        when = _time_text(transfer.get("timestamp"))
        if start is not None or end is not None:
            try:
                moment = _parse_time(when, "time") if when else None
            except RuntimeFailure:
                moment = None
            if moment is None or (start is not None and moment < start) or (end is not None and moment > end):
                continue
        height = _node.as_int(transfer.get("block_height"))
        if height is not None and height < 0:  # the node's "not mined yet"
            height = None
        items.append({
            "time": when, "hash": transfer["hash"], "direction": direction,
            "amount": format_vlm(_units(transfer.get("amount"))), "fee": format_vlm(_units(transfer.get("fee"))),
            "status": status, "block_height": height, "counterparty": counterparty,
        })
    items.sort(key=lambda item: (item["time"], item["hash"]), reverse=True)
    result["items"] = items
    return result


def _hash_arg(args):
    tx_hash = args.get("tx_hash")
    if not isinstance(tx_hash, str) or not tx_hash.strip():
        raise RuntimeFailure("no transaction hash was given (tx_hash)")
    return tx_hash.strip()


def _local_record(args, tx_hash):
    path = args.get("wallet_file")
    if not isinstance(path, str) or not os.path.isabs(path):
        return None
    for record in _records.load(_records.path_for(path)):
        if record["hash"].lower() == tx_hash.lower():
            return record
    return None


def _node_status(args, tx_hash):
    """(status object or None, error text or None)."""
    url = args.get("rpc_url")
    if not isinstance(url, str) or not url.strip():
        return None, None
    try:
        status = _node.Node(url.strip()).call("tx.getStatus", [tx_hash])
    except _node.NodeRefused:
        return None, None
    except _node.NodeUnreachable as failure:
        return None, failure.message
    if not isinstance(status, dict) or str(status.get("status", "")).lower() == "not_found":
        return None, None
    return status, None


def _first(obj, *keys):
    for key in keys:
        if obj.get(key) is not None:
            return obj[key]
    return None


def transaction_details(args):
    tx_hash = _hash_arg(args)
    record = _local_record(args, tx_hash)
    status, node_error = _node_status(args, tx_hash)
    if record is None and status is None:
        raise RuntimeFailure(node_error or "transaction not found: %s" % tx_hash)
    details = {"hash": tx_hash}
    if record is not None:
        details.update({
            "from": record.get("from"), "to": record.get("to"),
            "amount": format_vlm(_units(record.get("amount"))), "amount_base_units": record.get("amount"),
            "fee": format_vlm(_units(record.get("fee"))), "fee_base_units": record.get("fee"),
            "nonce": record.get("nonce"), "gas_limit": record.get("gas_limit"), "max_fee": record.get("max_fee"),
            "data_hex": record.get("data_hex", ""), "raw_transaction": record.get("raw_transaction"),
            "submitted_at": record.get("time"), "status": history_status(record.get("status")),
        })
    if status is not None:
        finalized = status.get("finalized") is True
        details["status"] = history_status(_first(status, "status", "state"), finalized)
        details["block_height"] = _node.as_int(_first(status, "included_height", "includedHeight", "blockNumber"))
        details["block_hash"] = _first(status, "included_in_block_hash", "includedInBlockHash", "blockHash")
        details["confirmations"] = _node.as_int(status.get("confirmations"))
        details["finalized"] = finalized
    if node_error:
        details["node_error"] = node_error
    return details


def transaction_status(args):
    tx_hash = _hash_arg(args)
    status, node_error = _node_status(args, tx_hash)
    if status is not None:
        answer = dict(status)
        answer["tx_hash"] = tx_hash
        return answer
    record = _local_record(args, tx_hash)
    if record is None:
        raise RuntimeFailure(node_error or "transaction not found: %s" % tx_hash)
    answer = {"tx_hash": tx_hash, "status": record.get("status")}
    if node_error:
        answer["node_error"] = node_error
    return answer
