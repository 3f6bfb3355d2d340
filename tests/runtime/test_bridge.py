"""The bridge process itself: request handling, test knobs, the SDK modules."""

import json
import os
import tempfile
import unittest

import standin
from standin import call, run_raw

from pq.py import address as sdk_address
from pq.py import keygen
from velmora import _codec


class RequestTest(unittest.TestCase):
    def test_malformed_requests_get_an_answer(self):
        cases = [("not JSON", b"{op", "not valid JSON"), ("not UTF-8", b"\xff", "not valid JSON"),
                 ("an array", b"[]", "must be a JSON object"),
                 ("unknown operation", b'{"op": "mine_coins", "args": {}}', "unknown operation"),
                 ("no operation", b'{"args": {}}', "unknown operation"),
                 ("args not an object", b'{"op": "validate_address", "args": []}', "args must be a JSON object")]
        for name, stdin, phrase in cases:
            with self.subTest(name):
                done = run_raw(stdin)
                self.assertEqual(done.returncode, 0)
                answer = json.loads(done.stdout)
                self.assertIs(answer["ok"], False)
                self.assertIn(phrase, answer["error"]["message"])

    def test_answer_is_one_compact_object(self):
        done = run_raw(b'  {"op":"validate_address","args":{"address":"velm1qqqqqqqq"}}\n')
        self.assertEqual(done.stdout, b'{"ok":true,"result":{"valid":true}}\n')
        self.assertEqual(done.stderr, b"")


class KnobsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.plan = os.path.join(self.tmp.name, "plan.json")
        self.log = os.path.join(self.tmp.name, "calls.jsonl")
        self.env = {"VELMORA_RUNTIME_FAULT_PLAN": self.plan, "VELMORA_RUNTIME_CALL_LOG": self.log}

    def set_plan(self, plan):
        with open(self.plan, "w") as handle:
            json.dump(plan, handle)

    def run_op(self, op="validate_address"):
        request = json.dumps({"op": op, "args": {"address": "x"}}).encode()
        return run_raw(request, self.env)

    def test_actions(self):
        real = b'{"ok":true,"result":{"valid":false}}\n'
        cases = [
            ("fail", {"action": "fail", "message": "m", "details": "d"}, 0,
             b'{"ok":false,"error":{"message":"m","details":"d"}}\n', b""),
            ("garbage", {"action": "garbage"}, 0, b"this is not a JSON answer", b""),
            ("array", {"action": "array", "stderr": "why"}, 0, b"[]", b"why"),
            ("log line", {"action": "log_line"}, 0, b"INFO velmora runtime starting\n" + real, b""),
            ("exit code", {"action": "exit_code", "exit_code": 1}, 1, real, b""),
            ("raw", {"action": "raw", "stdout": "{}", "exit_code": 3}, 3, b"{}", b""),
            ("real then raw", {"action": "real_then_raw", "stdout": "{}", "exit_code": 2}, 2, b"{}", b""),
            ("real with members", {"action": "real_with", "members": {"error": {"k": "v"}, "ok": "yes"}}, 0,
             b'{"ok":"yes","result":{"valid":false},"error":{"k":"v"}}\n', b""),
            ("pass", {"action": "pass"}, 0, real, b""),
        ]
        for name, fault, code, stdout, stderr in cases:
            with self.subTest(name):
                self.set_plan({"validate_address": fault})
                done = self.run_op()
                self.assertEqual((done.returncode, done.stdout, done.stderr), (code, stdout, stderr))

    def test_counted_faults_and_sequences(self):
        self.set_plan({"init_store": {"action": "fail", "message": "first", "times": 2},
                       "*": [{"action": "fail", "message": "a"}, {"action": "fail", "message": "b"}]})
        messages = [json.loads(self.run_op("init_store").stdout)["error"]["message"] for _ in range(3)]
        # After its two turns the counted fault is gone and "*" answers.
        self.assertEqual(messages, ["first", "first", "a"])
        messages = [json.loads(self.run_op("list_wallets").stdout)["error"]["message"] for _ in range(2)]
        self.assertEqual(messages, ["b", "b"])  # the last of a list stays
        self.assertEqual(json.loads(self.run_op("validate_address").stdout)["error"]["message"], "b")

    def test_call_log(self):
        self.run_op()
        self.run_op("list_wallets")
        with open(self.log) as handle:
            entries = [json.loads(line) for line in handle]
        self.assertEqual([e["op"] for e in entries], ["validate_address", "list_wallets"])
        self.assertEqual(entries[0]["request"], {"op": "validate_address", "args": {"address": "x"}})
        self.assertEqual(entries[0]["raw"], json.dumps({"op": "validate_address", "args": {"address": "x"}}))
        self.assertEqual(entries[0]["cwd"], standin.RUNTIME_ROOT)
        self.assertTrue(entries[0]["pythonpath"].startswith(standin.PYTHON_DIR))
        self.assertNotEqual(entries[0]["pid"], entries[1]["pid"])


class SdkTest(unittest.TestCase):
    def test_keygen_sizes(self):
        for name, (_, public_size, secret_size) in keygen.SCHEMES.items():
            with self.subTest(name):
                pair = keygen.keygen_sig(name)
                self.assertIsInstance(pair, tuple)
                public_key, secret_key = pair
                self.assertIsInstance(public_key, bytes)
                self.assertIsInstance(secret_key, bytes)
                self.assertEqual((len(public_key), len(secret_key)), (public_size, secret_size))
                self.assertNotEqual(keygen.keygen_sig(name)[1], secret_key)
        self.assertEqual({n: s[1:] for n, s in keygen.SCHEMES.items()},
                         {"ml_dsa_65": (1952, 4032), "dilithium3": (1952, 4000), "sphincs_shake_128s": (32, 64)})
        with self.assertRaises(ValueError):
            keygen.keygen_sig("rsa")

    def test_address(self):
        key = bytes(range(32))
        first = sdk_address.address_from_pubkey(key, 4098)
        self.assertEqual(first, sdk_address.address_from_pubkey(bytearray(key), 4098))
        self.assertNotEqual(first, sdk_address.address_from_pubkey(key, 4099))
        self.assertEqual(len(first), 57)
        self.assertTrue(call("validate_address", {"address": first})["result"]["valid"])
        for bad in ((b"", 4099), (key, "4099"), (key, True), (key, -1)):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    sdk_address.address_from_pubkey(*bad)

    def test_inline_programs_as_the_account_manager_runs_them(self):
        import subprocess
        import sys

        program = ("from pq.py.keygen import keygen_sig\nimport json\npk, sk = keygen_sig('ml_dsa_65')\n"
                   "print(json.dumps({'public_key': pk.hex(), 'secret_key': sk.hex()}))")
        done = subprocess.run([sys.executable, "-c", program], capture_output=True, cwd="/",
                              env=standin.bridge_env(), check=True)
        pair = json.loads(done.stdout)
        self.assertEqual(len(bytes.fromhex(pair["secret_key"])), 4032)
        program = "from pq.py.address import address_from_pubkey\nprint(address_from_pubkey(bytes.fromhex('%s'), 4099))"
        done = subprocess.run([sys.executable, "-c", program % pair["public_key"]], capture_output=True, cwd="/",
                              env=standin.bridge_env(), check=True)
        self.assertRegex(done.stdout.decode().strip(), r"^velm1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]{52}$")


class CodecTest(unittest.TestCase):
    def test_same_as_the_json_package(self):
        for text in ('{"a":[1,2.5,true,null,"\\u00e9\\n"],"b":{}}', ' \n[] ', '"x"', '-0.5e3', '{"k":"\\ud83d\\ude00"}'):
            with self.subTest(text):
                value = _codec.loads(text)
                self.assertEqual(value, json.loads(text))
                self.assertEqual(_codec.dumps(value), json.dumps(value, separators=(",", ":")))
        for bad in ("", "{", "{} x", "[1,]", "{'a': 1}"):
            with self.subTest(bad):
                with self.assertRaises(ValueError):
                    _codec.loads(bad)
        with self.assertRaises(ValueError):
            _codec.dumps(float("nan"))


if __name__ == "__main__":
    unittest.main()
