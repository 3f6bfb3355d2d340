"""The stand-in's wallets file and account operations."""

import json
import os
import re
import stat
import unittest

from standin import StoreCase, call

from pq.py.keygen import SCHEMES

ADDRESS = re.compile(r"^velm1[qpzry9x8gf2tvdw0s3jn54khce6mua7l]+$")
PUBLIC_KEYS = {"wallet_id", "label", "address", "algorithm", "algorithm_id", "public_key_hex", "is_default",
               "created_at"}


def minimal_file(version=7, extra=None):
    """What the wallet's wallets-file import may write: the chosen file, verbatim."""
    root = {"version": version, "wallets": [
        {"address": "velm1qqqqqqqqqqaaa", "public_key_hex": "00ff", "secret_key_hex": "1234abcd"},
        {"address": "velm1ppppppppppbbb", "public_key_hex": "0a0b", "secret_key_hex": "9999", "label": "Old",
         "wallet_id": 5},
    ]}
    root.update(extra or {})
    return root


class InitStoreTest(StoreCase):
    def test_missing_file_becomes_the_canonical_empty_store(self):
        os.remove(self.wallet_file)
        result = self.ok("init_store")
        self.assertEqual(result["wallet_count"], 0)
        root = self.store()
        self.assertEqual(root["format"], "velmora.wallets")
        self.assertEqual(root["version"], 2)
        self.assertEqual(root["wallets"], [])
        self.assertIsNone(root["default"])
        self.assertEqual(root["created_at"], root["updated_at"])
        self.assertRegex(root["created_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(stat.S_IMODE(os.stat(self.wallet_file).st_mode), 0o600)

    def test_existing_valid_file_is_left_byte_identical(self):
        self.ok("create_wallet", label="a", algorithm="ml_dsa_65")
        raw = b'{"format":"velmora.wallets","version":2,"default":null,"wallets":[ ]}'
        for content in (self.raw_store(), raw):
            self.write_store(None, raw=content)
            before = os.stat(self.wallet_file)
            self.ok("init_store")
            with open(self.wallet_file, "rb") as handle:
                self.assertEqual(handle.read(), content)
            self.assertEqual(os.stat(self.wallet_file).st_ino, before.st_ino)

    # Each refusal carries one of the phrases on which the wallet recovers the file.
    def test_unreadable_files(self):
        cases = [
            ("garbage", b"{ not json", "failed to parse wallet store"),
            ("empty file", b"", "failed to parse wallet store"),
            ("not UTF-8", b"\xff\xfe{}", "failed to parse wallet store"),
            ("root is an array", b"[]", "failed to parse wallet store"),
            ("no wallets", b'{"version": 2}', "wallets must be a list"),
            ("wallets is an object", b'{"version": 2, "wallets": {}}', "wallets must be a list"),
            ("newer version", b'{"format": "velmora.wallets", "version": 3, "wallets": []}',
             "unsupported wallets.json"),
            ("version as text", b'{"format": "velmora.wallets", "version": "2", "wallets": []}',
             "unsupported wallets.json"),
            ("version missing", b'{"format": "velmora.wallets", "wallets": []}', "unsupported wallets.json"),
            ("version 0", b'{"format": "velmora.wallets", "version": 0, "wallets": []}',
             "unsupported wallets.json"),
            ("version 2.5", b'{"format": "velmora.wallets", "version": 2.5, "wallets": []}',
             "unsupported wallets.json"),
        ]
        for name, content, phrase in cases:
            with self.subTest(name):
                self.write_store(None, raw=content)
                self.assertFails(self.op("init_store"), phrase)
                self.assertFails(self.op("list_wallets"), phrase)
                with open(self.wallet_file, "rb") as handle:
                    self.assertEqual(handle.read(), content)  # refused, not touched

    def test_readable_versions(self):
        cases = [
            ("canonical version 1", {"format": "velmora.wallets", "version": 1, "wallets": []}),
            ("canonical version 2", {"format": "velmora.wallets", "version": 2, "wallets": []}),
            ("imported file, any version", minimal_file(version=99)),
            ("imported file, version text", minimal_file(version="v1")),
            ("imported file, version null", minimal_file(version=None)),
            ("imported file, no version", {"wallets": []}),
            ("another format tag", minimal_file(extra={"format": "other.tool"})),
        ]
        for name, root in cases:
            with self.subTest(name):
                self.write_store(root)
                self.ok("init_store")
                self.ok("list_wallets")

    def test_missing_or_relative_wallet_file(self):
        self.assertFails(call("init_store", {}), "wallet_file")
        self.assertFails(call("list_wallets", {"wallet_file": "wallets.json"}), "absolute")
        self.assertFails(call("list_wallets", {"wallet_file": os.path.join(self.dir, "none.json")}),
                         "does not exist")


class AccountTest(StoreCase):
    def test_create_wallet_for_each_algorithm(self):
        expected = {"dilithium3": 4097, "sphincs_shake_128s": 4098, "ml_dsa_65": 4099}
        for index, (name, alg_id) in enumerate(expected.items()):
            with self.subTest(name):
                wallet = self.ok("create_wallet", label="Label %d" % index, algorithm=name)["wallet"]
                self.assertEqual(set(wallet), PUBLIC_KEYS)
                self.assertEqual(wallet["algorithm"], name)
                self.assertEqual(wallet["algorithm_id"], alg_id)
                self.assertEqual(wallet["label"], "Label %d" % index)
                self.assertEqual(wallet["is_default"], index == 0)  # the first wallet becomes the default
                self.assertRegex(wallet["address"], ADDRESS)
                self.assertTrue(10 <= len(wallet["address"]) <= 128)
                _, public_size, secret_size = SCHEMES[name]
                self.assertEqual(len(bytes.fromhex(wallet["public_key_hex"])), public_size)
                entry = [w for w in self.store()["wallets"] if w["wallet_id"] == wallet["wallet_id"]][0]
                self.assertEqual(len(bytes.fromhex(entry["secret_key_hex"])), secret_size)
                self.assertTrue(self.assertOk(self.op("validate_address", address=wallet["address"]))["valid"])
        root = self.store()
        self.assertEqual(len(root["wallets"]), 3)
        self.assertEqual(len({w["address"] for w in root["wallets"]}), 3)
        self.assertEqual(stat.S_IMODE(os.stat(self.wallet_file).st_mode), 0o600)

    def test_written_file_is_indented_sorted_and_leaves_no_temporary(self):
        self.ok("create_wallet", label="ünïcode", algorithm="ml_dsa_65")
        with open(self.wallet_file, "rb") as handle:
            text = handle.read().decode("utf-8")
        root = json.loads(text)
        self.assertEqual(text, json.dumps(root, indent=4, sort_keys=True, ensure_ascii=False) + "\n")
        self.assertNotIn("is_default", root["wallets"][0])
        self.assertEqual(sorted(os.listdir(self.dir)), ["wallets.json"])

    def test_create_wallet_refusals(self):
        self.assertFails(self.op("create_wallet", label="x", algorithm="rsa"), "unsupported signature algorithm")
        self.assertFails(self.op("create_wallet", label=5, algorithm="ml_dsa_65"), "label")
        self.assertEqual(self.store()["wallets"], [])

    def test_list_rename_default_remove(self):
        first = self.ok("create_wallet", label="one", algorithm="ml_dsa_65")["wallet"]
        second = self.ok("create_wallet", label="two", algorithm="dilithium3")["wallet"]
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["wallet_id"] for w in listed], [first["wallet_id"], second["wallet_id"]])
        self.assertEqual([w["is_default"] for w in listed], [True, False])
        for wallet in listed:
            self.assertEqual(set(wallet), PUBLIC_KEYS)

        self.ok("rename_wallet", wallet_id=second["wallet_id"], label="renamed")
        chosen = self.ok("set_default", wallet_id=second["wallet_id"])["wallet"]
        self.assertTrue(chosen["is_default"])
        self.assertEqual(chosen["label"], "renamed")
        self.assertEqual(self.store()["default"], second["wallet_id"])
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["is_default"] for w in listed], [False, True])

        # Removing the default hands the mark to a remaining wallet.
        self.ok("remove_wallet", wallet_id=second["wallet_id"])
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([(w["wallet_id"], w["is_default"]) for w in listed], [(first["wallet_id"], True)])
        self.ok("remove_wallet", wallet_id=first["wallet_id"])
        self.assertIsNone(self.store()["default"])

    def test_unknown_wallet_ids(self):
        self.ok("create_wallet", label="one", algorithm="ml_dsa_65")
        for op in ("remove_wallet", "rename_wallet", "set_default", "export_public"):
            with self.subTest(op):
                self.assertFails(self.op(op, wallet_id="nope", label="x"), "wallet not found")
        self.assertFails(self.op("rename_wallet", wallet_id=None, label="x"), "wallet_id")

    def test_export_public_carries_no_secret(self):
        wallet = self.ok("create_wallet", label="one", algorithm="ml_dsa_65")["wallet"]
        exported = self.ok("export_public", wallet_id=wallet["wallet_id"])["wallet"]
        self.assertEqual(exported, wallet)

    def test_export_secret_writes_an_importable_0600_file(self):
        wallet = self.ok("create_wallet", label="one", algorithm="sphincs_shake_128s")["wallet"]
        destination = os.path.join(self.dir, "secret-export.json")
        result = self.ok("export_secret", wallet_id=wallet["wallet_id"], destination=destination)
        self.assertNotIn(self.secrets()[0], json.dumps(result))
        self.assertEqual(stat.S_IMODE(os.stat(destination).st_mode), 0o600)
        with open(destination) as handle:
            exported = json.load(handle)
        self.assertEqual(exported["wallets"][0]["secret_key_hex"], self.secrets()[0])
        self.assertEqual(exported["default"], wallet["wallet_id"])
        # It reads back as a wallets file of its own.
        other = os.path.join(self.dir, "other.json")
        self.assertOk(call("init_store", {"wallet_file": other}))
        self.assertOk(call("import_wallets", {"wallet_file": other, "source_file": destination, "mode": "merge"}))
        listed = self.assertOk(call("list_wallets", {"wallet_file": other}))["wallets"]
        self.assertEqual([w["address"] for w in listed], [wallet["address"]])

    def test_export_secret_refusals(self):
        wallet = self.ok("create_wallet", label="one", algorithm="ml_dsa_65")["wallet"]
        before = self.raw_store()
        link = os.path.join(self.dir, "link.json")
        os.symlink(self.wallet_file, link)
        cases = [("onto the wallets file", self.wallet_file, "wallets file itself"),
                 ("through a link to it", link, "wallets file itself"),
                 ("relative", "export.json", "absolute"),
                 ("a folder", self.dir, "folder"),
                 ("missing folder", os.path.join(self.dir, "no", "x.json"), "failed to write")]
        for name, destination, phrase in cases:
            with self.subTest(name):
                self.assertFails(self.op("export_secret", wallet_id=wallet["wallet_id"], destination=destination),
                                 phrase)
        self.assertEqual(self.raw_store(), before)


class ImportedFileTest(StoreCase):
    def test_minimal_imported_file_is_listed(self):
        self.write_store(minimal_file(extra={"default": "velm1ppppppppppbbb"}))
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual(listed, [
            {"wallet_id": "velm1qqqqqqqqqqaaa", "label": "", "address": "velm1qqqqqqqqqqaaa", "algorithm": "ml_dsa_65",
             "algorithm_id": 4099, "public_key_hex": "00ff", "is_default": False},
            {"wallet_id": "velm1ppppppppppbbb", "label": "Old", "address": "velm1ppppppppppbbb",
             "algorithm": "ml_dsa_65", "algorithm_id": 4099, "public_key_hex": "0a0b", "is_default": True},
        ])

    def test_entries_that_cannot_be_listed_survive_a_rewrite(self):
        root = minimal_file()
        root["wallets"] += [17, {"label": "no address"}]
        root["custom"] = {"kept": True}
        root["wallets"][0]["note"] = "kept too"
        self.write_store(root)
        self.assertEqual(len(self.ok("list_wallets")["wallets"]), 2)
        self.ok("rename_wallet", wallet_id="velm1qqqqqqqqqqaaa", label="named")
        written = self.store()
        self.assertEqual(written["format"], "velmora.wallets")
        self.assertEqual(written["version"], 2)
        self.assertEqual(written["custom"], {"kept": True})
        self.assertEqual(written["wallets"][2:], [17, {"label": "no address"}])
        self.assertEqual(written["wallets"][0]["note"], "kept too")
        self.assertEqual(written["wallets"][0]["secret_key_hex"], "1234abcd")
        self.assertEqual(written["wallets"][0]["label"], "named")

    def test_merge_by_lower_case_address(self):
        existing = self.ok("create_wallet", label="mine", algorithm="ml_dsa_65")["wallet"]
        source = os.path.join(self.dir, "source.json")
        with open(source, "w") as handle:
            json.dump({"version": 1, "wallets": [
                {"address": existing["address"].upper().replace("VELM1", "velm1"), "public_key_hex": "01",
                 "secret_key_hex": "02", "label": "duplicate by case"},
                {"address": "velm1zzzzzzzzzz", "public_key_hex": "03", "secret_key_hex": "04"},
                {"address": "VELM1ZZZZZZZZZZ", "public_key_hex": "05", "secret_key_hex": "06"},
            ]}, handle)
        result = self.ok("import_wallets", source_file=source, mode="merge")
        self.assertEqual((result["imported"], result["duplicates_skipped"]), (1, 2))
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["label"] for w in listed], ["mine", ""])
        self.assertEqual(listed[1]["wallet_id"], "velm1zzzzzzzzzz")
        self.assertEqual([w["is_default"] for w in listed], [True, False])

    def test_replace(self):
        self.ok("create_wallet", label="mine", algorithm="ml_dsa_65")
        source = os.path.join(self.dir, "source.json")
        with open(source, "w") as handle:
            json.dump(minimal_file(extra={"default": "velm1ppppppppppbbb"}), handle)
        result = self.ok("import_wallets", source_file=source, mode="replace")
        self.assertEqual((result["imported"], result["duplicates_skipped"]), (2, 0))
        listed = self.ok("list_wallets")["wallets"]
        self.assertEqual([w["address"] for w in listed], ["velm1qqqqqqqqqqaaa", "velm1ppppppppppbbb"])
        self.assertEqual([w["is_default"] for w in listed], [False, True])

    def test_import_refusals(self):
        source = os.path.join(self.dir, "source.json")
        cases = [("bad mode", {"version": 1, "wallets": []}, "overwrite", "mode"),
                 ("entry without secret", {"version": 1, "wallets": [{"address": "velm1a", "public_key_hex": "0"}]},
                  "merge", "secret_key_hex"),
                 ("entry not an object", {"version": 1, "wallets": [3]}, "merge", "not an object"),
                 ("wallets not a list", {"version": 1, "wallets": 3}, "replace", "wallets must be a list")]
        for name, content, mode, phrase in cases:
            with self.subTest(name):
                with open(source, "w") as handle:
                    json.dump(content, handle)
                self.assertFails(self.op("import_wallets", source_file=source, mode=mode), phrase)
        self.assertFails(self.op("import_wallets", source_file=os.path.join(self.dir, "none"), mode="merge"),
                         "cannot read")
        self.assertEqual(self.store()["wallets"], [])


class SecretsNeverAnsweredTest(StoreCase):
    def test_no_answer_holds_a_secret_key(self):
        created = [self.ok("create_wallet", label=str(i), algorithm=name)["wallet"]
                   for i, name in enumerate(("ml_dsa_65", "dilithium3", "sphincs_shake_128s"))]
        answers = [self.op("list_wallets"), self.op("init_store"), self.op("supported_algorithms")]
        for wallet in created:
            for op in ("set_default", "export_public", "rename_wallet"):
                answers.append(self.op(op, wallet_id=wallet["wallet_id"], label="x"))
            answers.append(self.op("export_secret", wallet_id=wallet["wallet_id"],
                                   destination=os.path.join(self.dir, "export-%s.json" % wallet["wallet_id"])))
        text = json.dumps(answers)
        self.assertNotIn("secret_key_hex", text)
        for secret in self.secrets():
            self.assertNotIn(secret, text)
            self.assertNotIn(secret[:64], text)


class ValidateAddressTest(unittest.TestCase):
    def test_address_check(self):
        body = "qpzry9x8gf"
        cases = [("shortest", "velm1" + body[:5], True), ("too short", "velm1" + body[:4], False),
                 ("longest", "velm1" + "q" * 123, True), ("too long", "velm1" + "q" * 124, False),
                 ("surrounding blanks", "  velm1%s \n" % body, True), ("upper case", "velm1QPZRY9", False),
                 ("letter b", "velm1qqqqb", False), ("letter i", "velm1qqqqi", False),
                 ("letter o", "velm1qqqqo", False), ("digit 1", "velm1qqqq1", False),
                 ("prefix case", "VELM1qqqqqq", False), ("no prefix", "qpzry9x8gfqq", False),
                 ("not text", 12, False), ("missing", None, False)]
        for name, address, valid in cases:
            with self.subTest(name):
                args = {} if address is None else {"address": address}
                answer = call("validate_address", args)
                self.assertEqual(answer, {"ok": True, "result": {"valid": valid}})

    def test_supported_algorithms(self):
        algorithms = call("supported_algorithms")["result"]["algorithms"]
        self.assertEqual({(a["name"], a["alg_id"]) for a in algorithms},
                         {("ml_dsa_65", 4099), ("dilithium3", 4097), ("sphincs_shake_128s", 4098)})
        self.assertTrue(all(a["display_name"] for a in algorithms))


if __name__ == "__main__":
    unittest.main()
