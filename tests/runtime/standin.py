"""Helpers for the tests of the stand-in runtime: running the bridge as the
wallet does, and a small JSON-RPC node on loopback that speaks the local
node's raw-transaction format and methods."""

import hashlib
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNTIME_ROOT = os.path.normpath(os.path.join(HERE, "..", "..", "localnet", "runtime"))
PYTHON_DIR = os.path.join(RUNTIME_ROOT, "python")
SDK_DIR = os.path.join(RUNTIME_ROOT, "sdk", "python")

for folder in (PYTHON_DIR, SDK_DIR):
    if folder not in sys.path:
        sys.path.insert(0, folder)


def bridge_env(extra=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = PYTHON_DIR + os.pathsep + SDK_DIR
    for key in ("VELMORA_RUNTIME_CALL_LOG", "VELMORA_RUNTIME_FAULT_PLAN"):
        env.pop(key, None)
    env.update(extra or {})
    return env


def run_raw(stdin_bytes, extra_env=None, timeout=60):
    """Runs the bridge like the wallet: -m, request on stdin, in the runtime root."""
    done = subprocess.run(
        [sys.executable, "-m", "velmora.qt_wallet_bridge"], input=stdin_bytes, capture_output=True,
        cwd=RUNTIME_ROOT, env=bridge_env(extra_env), timeout=timeout,
    )
    return done


def call(op, args=None, extra_env=None):
    done = run_raw(json.dumps({"op": op, "args": args or {}}, separators=(",", ":")).encode(), extra_env)
    try:
        answer = json.loads(done.stdout)
    except ValueError:
        raise AssertionError("bridge printed no JSON: %r / %r" % (done.stdout, done.stderr))
    if not isinstance(answer, dict):
        raise AssertionError("bridge printed %r" % (answer,))
    return answer


class StoreCase(unittest.TestCase):
    """A private folder with an empty canonical wallets file."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.wallet_file = os.path.join(self.dir, "wallets.json")
        self.assertOk(call("init_store", {"wallet_file": self.wallet_file}))

    def op(self, op, **args):
        args.setdefault("wallet_file", self.wallet_file)
        return call(op, args)

    def ok(self, op, **args):
        return self.assertOk(self.op(op, **args))

    def assertOk(self, answer):
        self.assertIs(answer.get("ok"), True, answer)
        self.assertIsInstance(answer.get("result"), dict)
        return answer["result"]

    def assertFails(self, answer, phrase):
        self.assertIs(answer.get("ok"), False, answer)
        self.assertNotIn("result", answer)
        message = answer["error"]["message"] + " " + answer["error"].get("details", "")
        self.assertIn(phrase.lower(), message.lower())
        return answer["error"]

    def store(self):
        with open(self.wallet_file, "rb") as handle:
            return json.loads(handle.read())

    def raw_store(self):
        with open(self.wallet_file, "rb") as handle:
            return handle.read()

    def write_store(self, root, raw=None):
        with open(self.wallet_file, "wb") as handle:
            handle.write(raw if raw is not None else json.dumps(root).encode())

    def secrets(self):
        return [w["secret_key_hex"] for w in self.store()["wallets"] if isinstance(w, dict) and "secret_key_hex" in w]


class FakeNode:
    """Loopback JSON-RPC node: chain id 1, min gas price, nonces, a mempool,
    statuses and the transfer list of the local node."""

    def __init__(self):
        self.requests = []
        self.transactions = {}  # hash -> dict with status, block_height, timestamp
        self.order = []
        self.min_gas_price = 7
        self.chain_id = 1
        self.head = 100
        self.refuse = None  # message for the next sends
        self.unknown_methods = set()
        node = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                request = json.loads(body)
                node.requests.append({"request": request, "headers": dict(self.headers)})
                answer = {"jsonrpc": "2.0", "id": request.get("id")}
                try:
                    answer["result"] = node.answer(request["method"], request.get("params", []))
                except NodeError as error:
                    answer["error"] = {"code": error.code, "message": str(error)}
                data = json.dumps(answer).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        self.url = "http://127.0.0.1:%d/rpc" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def methods(self):
        return [r["request"]["method"] for r in self.requests]

    def answer(self, method, params):
        if method in self.unknown_methods:
            raise NodeError(-32601, "method not found")
        if method == "chain.getChainId":
            return self.chain_id
        if method == "chain.getParams":
            return {"chain_id": self.chain_id, "min_gas_price": self.min_gas_price, "finality_depth": 10}
        if method == "chain.getHead":
            return {"height": self.head, "hash": "0x" + "ab" * 32}
        if method == "state.getNonce":
            sender = params[0]
            return sum(1 for t in self.transactions.values() if t["from"] == sender)
        if method == "tx.sendRawTransaction":
            if self.refuse:
                raise NodeError(-32000, self.refuse)
            raw = bytes.fromhex(params[0])
            tx = json.loads(raw)
            tx_hash = "0x" + hashlib.sha256(raw).hexdigest()
            tx.update({"hash": tx_hash, "raw": raw, "status": "pending", "block_height": -1, "timestamp": 1700000000})
            self.transactions[tx_hash] = tx
            self.order.append(tx_hash)
            return tx_hash
        if method == "tx.getStatus":
            tx = self.transactions.get(params[0])
            if tx is None:
                return {"hash": params[0], "status": "not_found"}
            status = {"hash": tx["hash"], "status": tx["status"]}
            if tx["block_height"] >= 0:
                status.update({"included_height": tx["block_height"], "included_in_block_hash": "0x" + "cd" * 32,
                               "confirmations": self.head - tx["block_height"] + 1,
                               "finalized": tx["status"] == "finalized"})
            return status
        if method == "localnet.getTransfers":
            address = params[0]
            return [{k: tx[k] for k in ("hash", "from", "to", "amount", "fee", "block_height", "timestamp", "status")}
                    for tx in (self.transactions[h] for h in self.order) if address in (tx["from"], tx["to"])]
        raise NodeError(-32601, "method not found")

    def mine(self, tx_hash, height, status="confirmed", timestamp=None):
        tx = self.transactions[tx_hash]
        tx.update({"block_height": height, "status": status})
        if timestamp is not None:
            tx["timestamp"] = timestamp

    def add_incoming(self, sender, recipient, amount, fee, timestamp, status="finalized", height=90):
        raw = json.dumps({"from": sender, "to": recipient, "amount": amount, "fee": fee, "nonce": len(self.order)},
                         separators=(",", ":")).encode()
        tx_hash = "0x" + hashlib.sha256(raw).hexdigest()
        self.transactions[tx_hash] = {"hash": tx_hash, "from": sender, "to": recipient, "amount": amount, "fee": fee,
                                      "status": status, "block_height": height, "timestamp": timestamp}
        self.order.append(tx_hash)
        return tx_hash


class NodeError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
