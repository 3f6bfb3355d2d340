"""Contract operations of the stand-in: deterministic answers, writes through the node."""

import hashlib
import json

from standin import call
from test_transfers import OTHER, NodeCase

ABI = [
    {"type": "function", "name": "balanceOf", "inputs": [{"name": "owner", "type": "address"}],
     "outputs": [{"type": "uint256"}, {"type": "bool"}, {"type": "address"}, {"type": "string"}]},
    {"name": "transfer", "inputs": [{"name": "to", "type": "address"}, {"name": "value", "type": "uint64"}]},
    {"type": "event", "name": "Moved", "inputs": []},
]


def selector(signature):
    return hashlib.sha3_256(signature.encode()).hexdigest()[:8]


class PreviewTest(NodeCase):
    def test_payload_is_selector_and_arguments(self):
        result = self.ok("preview_contract_call", contract_address="", abi=ABI, method="transfer",
                         args=[OTHER, 5])
        expected = "0x" + selector("transfer(address,uint64)") + json.dumps([OTHER, 5], separators=(",", ":")).encode().hex()
        self.assertEqual(result["payload"], expected)
        # Named arguments are put in input order; an ABI wrapped in an object works too.
        named = self.ok("preview_contract_call", abi={"abi": ABI}, method="transfer",
                        args={"value": 5, "to": OTHER})
        self.assertEqual(named["payload"], expected)

    def test_refusals(self):
        cases = [("unknown method", {"abi": ABI, "method": "mint", "args": []}, "method not found"),
                 ("an event is not callable", {"abi": ABI, "method": "Moved", "args": []}, "method not found"),
                 ("wrong count", {"abi": ABI, "method": "transfer", "args": [OTHER]}, "do not match"),
                 ("wrong names", {"abi": ABI, "method": "transfer", "args": {"to": OTHER, "amount": 1}},
                  "do not match"),
                 ("bad address argument", {"abi": ABI, "method": "transfer", "args": ["velm1BAD", 1]}, "not a valid"),
                 ("negative unsigned", {"abi": ABI, "method": "transfer", "args": [OTHER, -1]}, "not a valid"),
                 ("abi not a list", {"abi": {"functions": []}, "method": "transfer", "args": []}, "abi"),
                 ("no method", {"abi": ABI, "method": "", "args": []}, "method")]
        for name, args, phrase in cases:
            with self.subTest(name):
                self.assertFails(call("preview_contract_call", args), phrase)


class ReadTest(NodeCase):
    def read(self, **extra):
        args = {"chain_id": 1, "contract_address": OTHER, "abi": ABI, "method": "balanceOf", "args": [self.address],
                "sender": self.address}
        args.update(extra)
        return self.op("contract_read", **args)

    def test_read_is_deterministic_and_typed(self):
        first = self.assertOk(self.read())
        self.assertEqual(self.assertOk(self.read()), first)
        value, flag, address, text = first["result"]
        self.assertIsInstance(value, int)
        self.assertGreaterEqual(value, 0)
        self.assertIsInstance(flag, bool)
        self.assertTrue(call("validate_address", {"address": address})["result"]["valid"])
        self.assertIsInstance(text, str)
        other = self.assertOk(self.read(args=[OTHER]))
        self.assertNotEqual(other["result"], first["result"])
        self.assertEqual(self.node.requests, [])  # reads never reach the node

    def test_read_refusals(self):
        self.assertFails(self.read(contract_address="nope"), "invalid contract address")
        self.assertFails(self.read(chain_id=0), "chain_id")
        self.assertFails(self.read(sender="velm1B"), "invalid sender")

    def test_raw_read(self):
        empty = self.ok("raw_contract_read", contract_address=OTHER, data_hex="", sender="")
        self.assertEqual(empty["data_hex"], "0x")
        data = self.ok("raw_contract_read", contract_address=OTHER, data_hex="0xABCD", sender=self.address)
        self.assertEqual(data["data_hex"], "0xabcd")
        expected = hashlib.sha3_256(("%s|%s" % (OTHER, "abcd")).encode()).hexdigest()
        self.assertEqual(data["result"], "0x" + expected)
        self.assertFails(self.op("raw_contract_read", contract_address=OTHER, data_hex="xyz"), "hexadecimal")


class WriteTest(NodeCase):
    def test_write_is_a_zero_transfer_with_the_call_data(self):
        result = self.ok("contract_write", from_address=self.address, contract_address=OTHER, chain_id=1, abi=ABI,
                         method="transfer", args=[OTHER, 9], max_fee=2)
        preview = self.ok("preview_contract_call", abi=ABI, method="transfer", args=[OTHER, 9])
        self.assertEqual(result["payload"], preview["payload"])
        raw = bytes.fromhex(self.node.requests[-1]["request"]["params"][0])
        self.assertEqual(json.loads(raw), {"from": self.address, "to": OTHER, "amount": 0, "fee": 42000, "nonce": 0,
                                           "data": preview["payload"][2:]})
        self.assertEqual(result["tx_hash"], "0x" + hashlib.sha256(raw).hexdigest())

    def test_write_refusals(self):
        base = {"from_address": self.address, "contract_address": OTHER, "chain_id": 1, "abi": ABI,
                "method": "transfer", "args": [OTHER, 9]}
        cases = [("other chain", {"chain_id": 2}, "does not match"),
                 ("zero chain id", {"chain_id": 0}, "chain_id"),
                 ("foreign signer", {"from_address": OTHER}, "not a wallet of this store"),
                 ("zero max fee", {"max_fee": 0}, "max_fee")]
        for name, extra, phrase in cases:
            with self.subTest(name):
                args = dict(base, **extra)
                self.assertFails(self.op("contract_write", **args), phrase)
        self.assertNotIn("tx.sendRawTransaction", self.node.methods())
