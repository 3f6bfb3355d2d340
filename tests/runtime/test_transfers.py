"""Transfers, history and lookups of the stand-in against a loopback node."""

import hashlib
import json
import os
import stat
import unittest

from standin import FakeNode, StoreCase, call

from velmora import _transfers
from velmora._errors import RuntimeFailure

OTHER = "velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l"


class AmountTest(unittest.TestCase):
    def test_vlm_text_to_base_units(self):
        cases = [("1.500000000", 1500000000), ("0.000000001", 1), ("0", 0), ("0.000000000", 0), ("12", 12 * 10 ** 9),
                 ("0.1", 100000000), ("18446744073.709551615", 2 ** 64 - 1),
                 # Floats would get these wrong.
                 ("0.300000000", 300000000), ("9007199254.740993001", 9007199254740993001)]
        for text, units in cases:
            with self.subTest(text):
                self.assertEqual(_transfers.parse_vlm(text), units)
                self.assertEqual(_transfers.parse_vlm(_transfers.format_vlm(units)), units)

    def test_refused_amounts(self):
        for text in ("1.0000000001", "-1", "1e3", "", " 1", "1.", ".5", "1,5", "18446744073.709551616", "0x10"):
            with self.subTest(text):
                with self.assertRaises(RuntimeFailure):
                    _transfers.parse_vlm(text)
        with self.assertRaises(RuntimeFailure):
            _transfers.parse_vlm(1.5)


class NodeCase(StoreCase):
    def setUp(self):
        super().setUp()
        self.node = FakeNode()
        self.addCleanup(self.node.close)
        self.wallet = self.ok("create_wallet", label="mine", algorithm="ml_dsa_65")["wallet"]
        self.address = self.wallet["address"]

    def op(self, op, **args):
        args.setdefault("rpc_url", self.node.url)
        return super().op(op, **args)

    def send(self, **extra):
        args = {"from_address": self.address, "to_address": OTHER, "amount": "1.500000000", "gas_limit": 21000,
                "max_fee": 3}
        args.update(extra)
        return self.op("send_transaction", **args)

    def sent_raw(self):
        raw = [r["request"]["params"][0] for r in self.node.requests
               if r["request"]["method"] == "tx.sendRawTransaction"]
        return [bytes.fromhex(h) for h in raw]


class SendTest(NodeCase):
    def test_send_builds_submits_and_records(self):
        result = self.assertOk(self.send())
        raw = self.sent_raw()
        self.assertEqual(len(raw), 1)
        self.assertEqual(raw[0], json.dumps({"from": self.address, "to": OTHER, "amount": 1500000000, "fee": 63000,
                                             "nonce": 0}, separators=(",", ":")).encode())
        self.assertEqual(result["tx_hash"], "0x" + hashlib.sha256(raw[0]).hexdigest())
        self.assertEqual(result["raw_transaction"], raw[0].hex())
        self.assertEqual(result["wallet_record_status"], "mempool_accepted")
        self.assertIs(result["mempool_admitted"], True)
        record_file = os.path.join(self.dir, "wallets.transfers.json")
        self.assertEqual(stat.S_IMODE(os.stat(record_file).st_mode), 0o600)
        with open(record_file) as handle:
            recorded = json.load(handle)["transfers"]
        self.assertEqual([(t["hash"], t["amount"], t["fee"]) for t in recorded], [(result["tx_hash"], 1500000000, 63000)])
        for secret in self.secrets():
            self.assertNotIn(secret, json.dumps(result))
            self.assertNotIn(secret, json.dumps(self.node.requests))

    def test_nonce_follows_the_node_and_an_override_wins(self):
        first = self.assertOk(self.send())
        second = self.assertOk(self.send())
        self.assertNotEqual(first["tx_hash"], second["tx_hash"])
        self.assertEqual([json.loads(r)["nonce"] for r in self.sent_raw()], [0, 1])
        self.assertOk(self.send(nonce=40))
        self.assertEqual(json.loads(self.sent_raw()[-1])["nonce"], 40)

    def test_contracts_raw_write(self):
        # No gas limit, zero amount, a chain id and a payload with its prefix; no max fee.
        result = self.assertOk(self.op("send_transaction", from_address=self.address, to_address=OTHER,
                                       amount="0.000000000", chain_id=1, data_hex="0xC0FFee"))
        tx = json.loads(self.sent_raw()[0])
        self.assertEqual(tx, {"from": self.address, "to": OTHER, "amount": 0, "fee": 21000 * 7, "nonce": 0,
                              "data": "c0ffee"})
        self.assertTrue(result["tx_hash"].startswith("0x"))
        self.assertIn("chain.getChainId", self.node.methods())

    def test_refusals(self):
        cases = [
            ("chain id mismatch", {"chain_id": 5}, "does not match"),
            ("recipient invalid", {"to_address": "velm1OOPS"}, "invalid recipient"),
            ("amount with ten decimals", {"amount": "1.0000000001"}, "at most 9 decimals"),
            ("amount as a number", {"amount": 1.5}, "vlm text"),
            ("zero max fee", {"max_fee": 0}, "max_fee"),
            ("zero gas limit", {"gas_limit": 0}, "gas_limit"),
            ("odd payload", {"data_hex": "0xabc"}, "even-length"),
            ("negative nonce", {"nonce": -1}, "nonce"),
            ("valid window reversed", {"valid_after": 9, "valid_until": 9}, "valid_until must be greater"),
            ("expired", {"valid_until": 50}, "expired"),
            ("not yet valid", {"valid_after": 500}, "not valid before"),
            ("sender not in the store", {"from_address": OTHER}, "not a wallet of this store"),
            ("no node URL", {"rpc_url": ""}, "rpc_url"),
        ]
        for name, extra, phrase in cases:
            with self.subTest(name):
                self.assertFails(self.send(**extra), phrase)
        self.assertEqual(self.sent_raw(), [])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "wallets.transfers.json")))

    def test_window_inside_the_head_is_sent(self):
        self.assertOk(self.send(valid_after=100, valid_until=101))
        self.assertEqual(len(self.sent_raw()), 1)

    def test_node_refusal_and_unreachable_node(self):
        self.node.refuse = "insufficient balance"
        self.assertFails(self.send(), "the node refused the transaction: insufficient balance")
        unreachable = "http://user:pw@127.0.0.1:1/rpc"
        error = self.assertFails(self.send(rpc_url=unreachable), "failed to reach the node")
        self.assertNotIn("pw", json.dumps(error))

    def test_sender_without_secret_key(self):
        root = self.store()
        del root["wallets"][0]["secret_key_hex"]
        self.write_store(root)
        self.assertFails(self.send(), "holds no secret key")

    def test_basic_authorisation_from_the_url(self):
        url = self.node.url.replace("http://", "http://alice:s%40cret@")
        self.assertOk(self.send(rpc_url=url))
        header = self.node.requests[-1]["headers"].get("Authorization")
        import base64

        self.assertEqual(header, "Basic " + base64.b64encode(b"alice:s@cret").decode())


class HistoryTest(NodeCase):
    def setUp(self):
        super().setUp()
        self.out_pending = self.assertOk(self.send())["tx_hash"]
        self.out_mined = self.assertOk(self.send(amount="2.000000000"))["tx_hash"]
        self.node.mine(self.out_mined, 95, timestamp=1700000300)
        self.incoming = self.node.add_incoming(OTHER, self.address, 5 * 10 ** 9, 21000, 1700000600)
        second = self.ok("create_wallet", label="second", algorithm="dilithium3")["wallet"]
        self.second_id = second["wallet_id"]
        self.self_transfer = self.node.add_incoming(self.address, second["address"], 10 ** 9, 1, 1700000900,
                                                    status="dropped", height=-1)

    def history(self, **query):
        return self.ok("fetch_history", **query)["items"]

    def test_items_carry_the_history_keys(self):
        items = self.history(direction="all", status="all", search="")
        self.assertEqual([i["hash"] for i in items],
                         [self.self_transfer, self.incoming, self.out_mined, self.out_pending])
        for item in items:
            self.assertEqual(set(item), {"time", "hash", "direction", "amount", "fee", "status", "block_height",
                                         "counterparty"})
        by_hash = {i["hash"]: i for i in items}
        self.assertEqual(by_hash[self.incoming], {
            "time": "2023-11-14T22:23:20Z", "hash": self.incoming, "direction": "incoming", "amount": "5.000000000",
            "fee": "0.000021000", "status": "SUCCESS", "block_height": 90, "counterparty": OTHER})
        self.assertEqual(by_hash[self.out_mined]["status"], "confirmed")
        self.assertEqual(by_hash[self.out_mined]["block_height"], 95)
        self.assertEqual(by_hash[self.out_mined]["amount"], "2.000000000")
        self.assertEqual(by_hash[self.out_pending]["status"], "pending")
        self.assertIsNone(by_hash[self.out_pending]["block_height"])
        self.assertEqual(by_hash[self.self_transfer]["direction"], "self")
        self.assertEqual(by_hash[self.self_transfer]["status"], "FAILED")

    def test_filters(self):
        cases = [
            ("incoming", {"direction": "incoming"}, [self.incoming]),
            ("outgoing", {"direction": "outgoing"}, [self.out_mined, self.out_pending]),
            ("self", {"direction": "self"}, [self.self_transfer]),
            ("status pending", {"status": "pending"}, [self.out_pending]),
            ("status SUCCESS", {"status": "SUCCESS"}, [self.incoming]),
            ("status FAILED", {"status": "FAILED"}, [self.self_transfer]),
            ("status nobody has", {"status": "broadcast"}, []),
            ("search by hash, any case", {"search": "  " + self.incoming[2:14].upper() + " "}, [self.incoming]),
            ("search by counterparty", {"search": OTHER[:20]}, [self.incoming, self.out_mined, self.out_pending]),
            ("time range", {"start_time": "2023-11-14T22:18:20Z", "end_time": "2023-11-14T22:23:20Z"},
             [self.incoming, self.out_mined]),
            ("one wallet: a transfer to the other is outgoing", {"wallet_id": self.wallet["wallet_id"],
                                                                 "direction": "outgoing"},
             [self.self_transfer, self.out_mined, self.out_pending]),
            ("the other wallet", {"wallet_id": self.second_id}, [self.self_transfer]),
        ]
        for name, query, expected in cases:
            with self.subTest(name):
                self.assertEqual([i["hash"] for i in self.history(**query)], expected)

    def test_refused_queries(self):
        self.assertFails(self.op("fetch_history", direction="sideways"), "direction")
        self.assertFails(self.op("fetch_history", start_time="yesterday"), "start_time")
        self.assertFails(self.op("fetch_history", wallet_id="nope"), "wallet not found")

    def test_own_record_without_the_node(self):
        result = self.ok("fetch_history", rpc_url="http://127.0.0.1:1/rpc")
        self.assertIn("failed to reach the node", result["node_error"])
        self.assertEqual({i["hash"]: i["status"] for i in result["items"]},
                         {self.out_pending: "mempool_accepted", self.out_mined: "mempool_accepted"})

    def test_transaction_details(self):
        details = self.ok("transaction_details", tx_hash=self.out_mined)
        self.assertEqual(details["status"], "confirmed")
        self.assertEqual(details["block_height"], 95)
        self.assertEqual(details["confirmations"], 6)
        self.assertEqual(details["amount"], "2.000000000")
        self.assertEqual(details["from"], self.address)
        self.assertTrue(details["raw_transaction"])
        # Known to the node only.
        self.assertEqual(self.ok("transaction_details", tx_hash=self.incoming)["status"], "SUCCESS")
        self.assertFails(self.op("transaction_details", tx_hash="0x" + "00" * 32), "transaction not found")
        self.assertFails(self.op("transaction_details", tx_hash=""), "tx_hash")

    def test_transaction_status(self):
        self.assertEqual(self.ok("transaction_status", tx_hash=self.out_pending)["status"], "pending")
        local = self.ok("transaction_status", tx_hash=self.out_pending, rpc_url="http://127.0.0.1:1/rpc")
        self.assertEqual(local["status"], "mempool_accepted")
        self.assertFails(self.op("transaction_status", tx_hash="0xfeed"), "transaction not found")


if __name__ == "__main__":
    unittest.main()
