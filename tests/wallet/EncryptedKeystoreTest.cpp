/*
 * Exercises EncryptedKeystore with QtTest in two parts. First come known-answer checks of its
 * static key derivation, AES-256-GCM and random helpers. Then come create, load, unlock, save,
 * changePassword and lock against real files in a fresh temporary directory per test. init() pins
 * UtcClock to kCreated so written timestamps are predictable, and cleanup() clears that override
 * and any AtomicFileWriter step hook so neither leaks into the next test. Fixtures come from
 * EncryptedKeystore::create or from writeQuickKeystore, which seals the same format with a low
 * iteration count; many tests then edit the JSON to change one field. The step hook lets tests
 * watch each stage of a replacing write or stop it there, and check what the path and directory
 * hold.
 */
#include "wallet/AtomicFileWriter.h"
#include "wallet/EncryptedKeystore.h"
#include "wallet/UtcClock.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "KeystoreFiles.h"
#include "TestFiles.h"

using namespace TestFiles;

namespace {

// Serializes with QJsonDocument's default indented format before writing the bytes to the path.
void writeObject(const QString& path, const QJsonObject& object)
{
    writeBytes(path, QJsonDocument(object).toJson());
}

// What a file at the path unlocks to with the password, or a null array.
QByteArray unlockedAt(const QString& path, const QString& password)
{
    EncryptedKeystore keystore;
    QByteArray payload;
    if (!keystore.load(path) || !keystore.unlock(password, payload))
        return {};
    // A failed load or unlock returns a null array, while a successful unlock of an empty payload
    // returns "" (empty but not null), so callers can use isNull() to tell "did not open" from
    // "opened to nothing".
    return payload.isNull() ? QByteArray("") : payload;
}

// Changes one bit, the lowest of the first byte; the input must be non-empty. A single-bit change
// is enough for tampering tests that expect the GCM tag or the derived key to stop matching.
QByteArray flipFirstByte(const QByteArray& bytes)
{
    QByteArray out = bytes;
    out[0] = char(out.at(0) ^ 0x01);
    return out;
}

// Injected through UtcClock in init(), so created_at and updated_at in written files equal this
// value; later times in tests are built from it with addSecs or addDays.
const QDateTime kCreated(QDate(2026, 2, 1), QTime(9, 30, 0), Qt::UTC);
// Carries the marker "secret material" so the round-trip test can check that no plaintext reaches
// the file on disk.
const QByteArray kPayload = "{\"accounts\":[\"secret material\"]}";
const QString kPassword = QStringLiteral("correct horse");

} // namespace

// Each test slot runs between init() and cleanup(). So m_dir is a new, empty temporary directory
// for every test and every data row, and all paths the tests touch lie inside it.
class EncryptedKeystoreTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    // The one keystore path shared by the fixtures and the code under test in each test.
    QString file() const { return QDir(m_dir->path()).filePath(QStringLiteral("keystore.json")); }
    // Lists hidden and system files too, so any stray temporary or backup beside the keystore is
    // counted whatever its name; tests compare the exact list to prove nothing was left behind.
    QStringList entries() const { return QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // A fast fixture: the same format with few iterations, which the reader
    // takes from the file.
    void writeQuickKeystore(const QByteArray& payload, const QString& password, int iterations = 1000)
    {
        // A fresh 16-byte salt per fixture, the size create() is checked to write. The default of
        // 1000 iterations instead of create's 200000 keeps the tests fast, and it works because
        // the reader takes the count from the file.
        const QByteArray salt = EncryptedKeystore::randomBytes(16);
        writeObject(file(), sealedDocument(EncryptedKeystore::deriveKey(password, salt, iterations), salt, iterations,
                                           payload));
    }

private Q_SLOTS:
    void init()
    {
        // QTemporaryDir replaces the XXXXXX with unique characters, so data rows never see each
        // other's files.
        m_dir = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/keystore-XXXXXX"));
        QVERIFY(m_dir->isValid());
        // Pins the clock before any test writes, so timestamps can be compared exactly.
        UtcClock::setOverride([] { return kCreated; });
    }
    void cleanup()
    {
        // A failing QVERIFY returns from the test early, possibly with a hook or clock override
        // still installed; resetting both here keeps them out of the next test.
        AtomicFileWriter::setStepHook({});
        UtcClock::setOverride({});
        // Deleting the QTemporaryDir removes the directory with everything the test wrote in it.
        delete m_dir;
        m_dir = nullptr;
    }

    // Expected keys computed independently with Python's
    // hashlib.pbkdf2_hmac('sha3_256', password.encode('utf-8'), salt, iterations, 32).hex().
    void deriveKeyKnownAnswer_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expectedHex");
        QTest::newRow("ascii, 1000 iterations")
            << "correct horse battery staple" << QByteArray("0123456789abcdef") << 1000
            << QByteArray("3e90444eb42553a2949ad641d49e01b3a1ac4499c0273e3236255ad9a5b3fa2d");
        // The password is built from UTF-8 bytes, so this row checks that deriveKey encodes
        // non-ASCII text as UTF-8, matching the independent reference.
        QTest::newRow("non-ascii as utf-8, 200000 iterations")
            << QString::fromUtf8("p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")
            << 200000 << QByteArray("1462e55a3da7b79ebf128b7a217fabb985c2f47d64ef5c90dcc3831abd1cc77a");
        // Edge case: an empty password and a single iteration must still give a 32-byte key; only
        // counts below 1 are refused.
        QTest::newRow("empty password, 1 iteration")
            << "" << QByteArray("salt") << 1
            << QByteArray("64720bdee72def78f3246d8961f3ef2e59043f789b3a48fe81beaada96d171f8");
    }
    void deriveKeyKnownAnswer()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expectedHex);
        // Comparing hex strings makes a mismatch print readable values.
        QCOMPARE(EncryptedKeystore::deriveKey(password, salt, iterations).toHex(), expectedHex);
    }

    void deriveKeyRefusesNoIterations()
    {
        // Zero and negative counts give an empty key rather than throwing, so callers must treat
        // an empty key as failure.
        QVERIFY(EncryptedKeystore::deriveKey(kPassword, "salt", 0).isEmpty());
        QVERIFY(EncryptedKeystore::deriveKey(kPassword, "salt", -5).isEmpty());
    }

    // Published AES-256-GCM vectors (all-zero key and nonce, no additional data).
    void cipherKnownAnswer_data()
    {
        QTest::addColumn<QByteArray>("plainHex");
        QTest::addColumn<QByteArray>("cipherHex");
        QTest::addColumn<QByteArray>("tagHex");
        // Even with nothing to encrypt, GCM produces a 16-byte tag over the empty input.
        QTest::newRow("empty payload") << QByteArray() << QByteArray() << QByteArray("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("one zero block") << QByteArray("00000000000000000000000000000000")
                                        << QByteArray("cea7403d4d606b6e074ec5d3baf39d18")
                                        << QByteArray("d0d1c8a799996bf0265b98b5d48ab919");
    }
    void cipherKnownAnswer()
    {
        QFETCH(QByteArray, plainHex);
        QFETCH(QByteArray, cipherHex);
        QFETCH(QByteArray, tagHex);
        // 32-byte key and 12-byte nonce are the sizes cipherRefusesBadSizes shows to be the only
        // accepted ones.
        const QByteArray key(32, '\0');
        const QByteArray nonce(12, '\0');
        QByteArray ciphertext;
        QByteArray tag;
        QVERIFY(EncryptedKeystore::encryptAES256GCM(QByteArray::fromHex(plainHex), key, nonce, ciphertext, tag));
        QCOMPARE(ciphertext.toHex(), cipherHex);
        QCOMPARE(tag.toHex(), tagHex);
        // Pre-filled so the comparison proves decryption replaces the output instead of appending
        // to it or leaving it alone.
        QByteArray plain = "stale";
        QVERIFY(EncryptedKeystore::decryptAES256GCM(ciphertext, key, nonce, tag, plain));
        QCOMPARE(plain.toHex(), plainHex);
    }

    void cipherRefusesBadSizes_data()
    {
        QTest::addColumn<int>("keySize");
        QTest::addColumn<int>("nonceSize");
        QTest::addColumn<int>("tagSize");
        // Each row changes exactly one size away from the valid 32-byte key, 12-byte nonce and
        // 16-byte tag.
        QTest::newRow("16-byte key") << 16 << 12 << 16;
        QTest::newRow("11-byte nonce") << 32 << 11 << 16;
        QTest::newRow("16-byte nonce") << 32 << 16 << 16;
        QTest::newRow("1-byte tag") << 32 << 12 << 1;
        QTest::newRow("15-byte tag") << 32 << 12 << 15;
        QTest::newRow("empty tag") << 32 << 12 << 0;
    }
    void cipherRefusesBadSizes()
    {
        QFETCH(int, keySize);
        QFETCH(int, nonceSize);
        QFETCH(int, tagSize);
        const QByteArray key = EncryptedKeystore::randomBytes(32);
        const QByteArray nonce = EncryptedKeystore::randomBytes(12);
        QByteArray ciphertext;
        QByteArray tag;
        // Encrypting with valid sizes gives a genuine ciphertext and tag, so a failed decrypt
        // below can only come from the altered size.
        QVERIFY(EncryptedKeystore::encryptAES256GCM(kPayload, key, nonce, ciphertext, tag));

        // The genuine values cut or padded to the sizes under test.
        const QByteArray useKey = keySize == 32 ? key : key.left(keySize);
        // Shorter nonces are cut from the genuine one; longer ones keep it and add zero bytes, for
        // example a 16-byte nonce is the 12 genuine bytes plus 4 zero bytes.
        const QByteArray useNonce = nonceSize <= 12 ? nonce.left(nonceSize) : nonce + QByteArray(nonceSize - 12, '\0');
        // left(0) gives an empty tag for the "empty tag" row.
        const QByteArray useTag = tag.left(tagSize);
        QByteArray plain;
        QVERIFY(!EncryptedKeystore::decryptAES256GCM(ciphertext, useKey, useNonce, useTag, plain));
        // A refused decrypt must leave no partial plaintext in the output.
        QVERIFY(plain.isEmpty());

        // The tag is an output of encryption, so only key or nonce sizes can make encrypt refuse.
        if (keySize != 32 || nonceSize != 12) {
            // Non-empty on purpose: a refused encrypt must overwrite both outputs, with
            // kPayload.size() zero bytes for the ciphertext and 16 zero bytes for the tag, so
            // nothing stale survives.
            QByteArray c = "x";
            QByteArray t = "y";
            QVERIFY(!EncryptedKeystore::encryptAES256GCM(kPayload, useKey, useNonce, c, t));
            QCOMPARE(c, QByteArray(kPayload.size(), '\0'));
            QCOMPARE(t, QByteArray(16, '\0'));
        }
    }

    void randomBytesGivesFreshBytes()
    {
        const QByteArray a = EncryptedKeystore::randomBytes(16);
        const QByteArray b = EncryptedKeystore::randomBytes(16);
        QCOMPARE(a.size(), 16);
        // Two independent 16-byte draws are equal with probability 2^-128, so a match means the
        // generator is not producing fresh bytes.
        QVERIFY(a != b);
        QVERIFY(EncryptedKeystore::randomBytes(0).isEmpty());
    }

    void createLoadUnlockRoundTrip()
    {
        // create() uses the full default cost, so this is the one slow fixture; it must leave the
        // file at mode 0600 and no temporary beside it.
        QVERIFY(EncryptedKeystore::create(file(), kPayload, kPassword));
        QCOMPARE(modeOf(file()), 0600);
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});

        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        QByteArray payload;
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, kPayload);
        QByteArray wrong;
        // Differs from the real password only in its last character, and the empty password below
        // must be refused too.
        QVERIFY(!keystore.unlock(QStringLiteral("correct horsf"), wrong));
        QVERIFY(!keystore.unlock(QString(), wrong));
        // Both failed unlocks must leave the output empty.
        QVERIFY(wrong.isEmpty());

        const KeystoreInfo info = keystore.readInfo();
        QCOMPARE(info.schemaVersion, 1);
        QCOMPARE(info.kdfAlgorithm, QStringLiteral("pbkdf2-sha3-256"));
        // create() writes 200000 iterations and a 16-byte salt, stored in base64 inside the kdf
        // params.
        QCOMPARE(info.kdfParams.value("iterations").toInt(), 200000);
        QCOMPARE(QByteArray::fromBase64(info.kdfParams.value("salt").toString().toLatin1()).size(), 16);
        QCOMPARE(info.encryptionAlgorithm, QStringLiteral("aes-256-gcm"));
        QCOMPARE(info.publicAccountCount, 0);
        // Both timestamps are the pinned clock value, because nothing has been saved since
        // creation.
        QCOMPARE(info.createdAt, kCreated);
        QCOMPARE(info.updatedAt, kCreated);

        // The file layout itself.
        const QJsonObject object = readObject(file());
        // Timestamps are stored as ISO 8601 UTC text with a Z suffix.
        QCOMPARE(object.value("created_at").toString(), QStringLiteral("2026-02-01T09:30:00Z"));
        QCOMPARE(object.value("updated_at").toString(), QStringLiteral("2026-02-01T09:30:00Z"));
        QCOMPARE(QByteArray::fromBase64(object.value("encryption")["nonce"].toString().toLatin1()).size(), 12);
        QCOMPARE(QByteArray::fromBase64(object.value("encryption")["tag"].toString().toLatin1()).size(), 16);
        // GCM adds no padding and the tag is stored separately, so the decoded ciphertext is
        // exactly as long as the plaintext.
        QCOMPARE(QByteArray::fromBase64(object.value("encrypted_payload").toString().toLatin1()).size(),
                 kPayload.size());
        QVERIFY(!readBytes(file()).contains("secret material"));
        // QJsonDocument sorts keys, so created_at comes first; the four-space indent shows the
        // file is written in the indented format.
        QVERIFY(readBytes(file()).startsWith("{\n    \"created_at\""));
    }

    void emptyPayloadRoundTrip()
    {
        writeQuickKeystore(QByteArray(), kPassword);
        // Pre-filled so the check proves a successful unlock clears the output for an empty
        // payload.
        QByteArray payload = "stale";
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        QVERIFY(keystore.unlock(kPassword, payload));
        QVERIFY(payload.isEmpty());
    }

    // Any change to what the tag covers, or a tag or nonce of the wrong size,
    // must fail the unlock.
    void tamperedFileFails_data()
    {
        QTest::addColumn<QString>("field");
        // Payload, tag and nonce rows alter what GCM authenticates, while salt and iteration rows
        // change the derived key; either way the tag no longer matches.
        QTest::newRow("payload byte") << "payload";
        QTest::newRow("tag byte") << "tag";
        QTest::newRow("tag cut to 1 byte") << "tag1";
        QTest::newRow("tag cut to 15 bytes") << "tag15";
        QTest::newRow("nonce byte") << "nonce";
        QTest::newRow("11-byte nonce") << "nonce11";
        QTest::newRow("salt byte") << "salt";
        QTest::newRow("iteration count") << "iterations";
        QTest::newRow("payload not base64") << "payloadText";
        QTest::newRow("tag missing") << "tagMissing";
    }
    void tamperedFileFails()
    {
        QFETCH(QString, field);
        writeQuickKeystore(kPayload, kPassword);
        // Proves the fixture opens before any edit, so the later failure is caused by the edit
        // alone.
        QCOMPARE(unlockedAt(file(), kPassword), kPayload); // the untouched fixture opens

        QJsonObject object = readObject(file());
        QJsonObject encryption = object.value("encryption").toObject();
        QJsonObject kdf = object.value("kdf").toObject();
        QJsonObject params = kdf.value("params").toObject();
        // Helpers to decode and re-encode the base64 fields so one byte can be changed.
        const auto bytes = [](const QJsonValue& v) { return QByteArray::fromBase64(v.toString().toLatin1()); };
        const auto text = [](const QByteArray& b) { return QString::fromLatin1(b.toBase64()); };
        if (field == "payload")
            object.insert("encrypted_payload", text(flipFirstByte(bytes(object.value("encrypted_payload")))));
        else if (field == "payloadText")
            object.insert("encrypted_payload", QStringLiteral("!!not base64!!"));
        else if (field == "tag")
            encryption.insert("tag", text(flipFirstByte(bytes(encryption.value("tag")))));
        else if (field == "tag1")
            encryption.insert("tag", text(bytes(encryption.value("tag")).left(1)));
        else if (field == "tag15")
            encryption.insert("tag", text(bytes(encryption.value("tag")).left(15)));
        else if (field == "tagMissing")
            encryption.remove("tag");
        else if (field == "nonce")
            encryption.insert("nonce", text(flipFirstByte(bytes(encryption.value("nonce")))));
        else if (field == "nonce11")
            encryption.insert("nonce", text(bytes(encryption.value("nonce")).left(11)));
        else if (field == "salt")
            params.insert("salt", text(flipFirstByte(bytes(params.value("salt")))));
        else if (field == "iterations")
            params.insert("iterations", 999);
        // QJsonObject members are returned as copies, so edited nested objects must be put back
        // from the innermost out; without this the changes would be lost before writing.
        kdf.insert("params", params);
        object.insert("kdf", kdf);
        object.insert("encryption", encryption);
        writeObject(file(), object);

        EncryptedKeystore keystore;
        // These edits still pass load(); 999 iterations lies inside the accepted range, so they
        // must all be caught at unlock.
        QVERIFY(keystore.load(file()));
        QByteArray payload;
        QVERIFY(!keystore.unlock(kPassword, payload));
        // The failed unlock must not leave partial plaintext in the output.
        QVERIFY(payload.isEmpty());
    }

    // The stored count is obeyed inside the bound and refused outside it. The
    // out-of-bound files are sealed under the genuine key for that count (from
    // hashlib.pbkdf2_hmac('sha3_256', b'bounded', b'bound-salt-16byt', 10000001, 32)),
    // so only the bound can make them fail.
    void storedIterationCount_data()
    {
        QTest::addColumn<QJsonValue>("iterations");
        QTest::addColumn<QByteArray>("keyHex"); // empty: derive with the count
        QTest::addColumn<bool>("opens");
        // The first two rows derive the genuine key with that count and must open; 200001 shows a
        // count above create's default is still allowed.
        QTest::newRow("1") << QJsonValue(1) << QByteArray() << true;
        QTest::newRow("200001") << QJsonValue(200001) << QByteArray() << true;
        // The genuine key for 10000001 iterations is supplied precomputed, since deriving it here
        // would take too long.
        QTest::newRow("10000001")
            << QJsonValue(10000001) << QByteArray("c9a608dba761937685dbc00a6e5bb94d3996c805e73794572c51458d7d45114d")
            << false;
        // Ten times the count written here is the most a file may ask for.
        QTest::newRow("2000001") << QJsonValue(2000001) << QByteArray(32, 'k').toHex() << false;
        // From this row on, as with 2000001 just above (10 × 200000 + 1), the key is arbitrary:
        // load must refuse the count before any key would be tried.
        QTest::newRow("10000000") << QJsonValue(10000000) << QByteArray(32, 'k').toHex() << false;
        // Zero and negative counts are refused at load, as deriveKey refuses them.
        QTest::newRow("0") << QJsonValue(0) << QByteArray(32, 'k').toHex() << false;
        QTest::newRow("negative") << QJsonValue(-1000) << QByteArray(32, 'k').toHex() << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QByteArray(32, 'k').toHex() << false;
        // 1e12 is a JSON double far outside the int range and must be refused rather than
        // converted.
        QTest::newRow("huge") << QJsonValue(1e12) << QByteArray(32, 'k').toHex() << false;
    }
    void storedIterationCount()
    {
        QFETCH(QJsonValue, iterations);
        QFETCH(QByteArray, keyHex);
        QFETCH(bool, opens);
        const QString password = QStringLiteral("bounded");
        const QByteArray salt = "bound-salt-16byt";
        // For the refused rows keyHex is always set, so toInt() is never asked to derive from an
        // absent or oversized count.
        const QByteArray key = keyHex.isEmpty() ? EncryptedKeystore::deriveKey(password, salt, iterations.toInt())
                                                : QByteArray::fromHex(keyHex);
        QJsonObject object = sealedDocument(key, salt, iterations, kPayload);
        // sealedDocument is handed the undefined value as it is; the member is then removed
        // explicitly so this row tests a file with no count at all.
        if (iterations.isUndefined()) {
            QJsonObject kdf = object.value("kdf").toObject();
            QJsonObject params = kdf.value("params").toObject();
            params.remove("iterations");
            kdf.insert("params", params);
            object.insert("kdf", kdf);
        }
        writeObject(file(), object);

        // Refused on loading, before any derivation could stall the caller.
        EncryptedKeystore keystore;
        QCOMPARE(keystore.load(file()), opens);
        // errorString is empty after a successful load and carries the fixed refusal text
        // otherwise.
        QCOMPARE(keystore.errorString(), opens ? QString() : QStringLiteral("Unsupported keystore"));
        QByteArray payload;
        QCOMPARE(keystore.unlock(password, payload), opens);
        QCOMPARE(payload, opens ? kPayload : QByteArray());
        // Snapshot taken before the write attempts. For refused files, save and changePassword
        // must fail without touching the bytes; for opened files changePassword rewrites it, so no
        // comparison is made.
        const QByteArray before = readBytes(file());
        QCOMPARE(keystore.save("replacement", password), opens);
        QCOMPARE(keystore.changePassword(password, QStringLiteral("other")), opens);
        if (!opens)
            QCOMPARE(readBytes(file()), before);
    }

    void saveKeepsKdfAndCreationAndChangesNonce()
    {
        QVERIFY(EncryptedKeystore::create(file(), kPayload, kPassword));
        const QJsonObject before = readObject(file());
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));

        // One hour later, so the rewritten updated_at shows a 3600-second step from kCreated.
        const QDateTime later = kCreated.addSecs(3600);
        UtcClock::setOverride([later] { return later; });
        QVERIFY(keystore.save("new payload", kPassword));
        const QJsonObject after = readObject(file());
        // The kdf object, salt included, is kept, so the same password still gives the same key.
        QCOMPARE(after.value("kdf"), before.value("kdf"));
        QCOMPARE(after.value("created_at"), before.value("created_at"));
        QCOMPARE(after.value("updated_at").toString(), QStringLiteral("2026-02-01T10:30:00Z"));
        // The key stays the same across saves, so each save needs a new nonce; GCM must never use
        // one nonce twice under one key.
        QVERIFY(after.value("encryption")["nonce"] != before.value("encryption")["nonce"]);
        QCOMPARE(after.value("encryption")["algorithm"].toString(), QStringLiteral("aes-256-gcm"));
        QCOMPARE(keystore.readInfo().updatedAt, later);
        QCOMPARE(modeOf(file()), 0600);

        QByteArray payload;
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, QByteArray("new payload"));
        // Reopening from disk proves the file, not only the in-memory object, holds the new
        // payload.
        QCOMPARE(unlockedAt(file(), kPassword), QByteArray("new payload"));
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});
    }

    void saveWithWrongPasswordChangesNothing()
    {
        writeQuickKeystore(kPayload, kPassword);
        const QByteArray before = readBytes(file());
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        const KeystoreInfo info = keystore.readInfo();

        // Moves the clock a day forward, so any write that slipped through would show in
        // updated_at.
        UtcClock::setOverride([] { return kCreated.addDays(1); });
        // save() requires the current password; a wrong one must write nothing and leave the
        // metadata alone.
        QVERIFY(!keystore.save("attacker payload", QStringLiteral("mistyped")));
        QCOMPARE(readBytes(file()), before);
        QCOMPARE(keystore.readInfo().updatedAt, info.updatedAt);
        QByteArray payload;
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, kPayload);
        // The refused password must not have become valid.
        QVERIFY(!keystore.unlock(QStringLiteral("mistyped"), payload));
    }

    void changePassword()
    {
        QVERIFY(EncryptedKeystore::create(file(), kPayload, kPassword));
        const QJsonObject before = readObject(file());
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));

        QVERIFY(!keystore.changePassword(QStringLiteral("wrong"), QStringLiteral("new secret")));
        // A wrong old password leaves the file byte-for-byte the same as before, seen as parsed
        // JSON.
        QCOMPARE(readObject(file()), before);

        UtcClock::setOverride([] { return kCreated.addSecs(60); });
        QVERIFY(keystore.changePassword(kPassword, QStringLiteral("new secret")));
        const QJsonObject after = readObject(file());
        // A password change draws a new salt and nonce, resets the count to the default, and keeps
        // created_at.
        QVERIFY(after["kdf"]["params"]["salt"] != before["kdf"]["params"]["salt"]);
        QCOMPARE(after["kdf"]["params"]["iterations"].toInt(), 200000);
        QVERIFY(after["encryption"]["nonce"] != before["encryption"]["nonce"]);
        QCOMPARE(after["created_at"], before["created_at"]);
        // updated_at moves by the 60 seconds set on the clock.
        QCOMPARE(after["updated_at"].toString(), QStringLiteral("2026-02-01T09:31:00Z"));

        QByteArray payload;
        // The loaded object itself switches to the new password, not only the file.
        QVERIFY(!keystore.unlock(kPassword, payload));
        QVERIFY(keystore.unlock(QStringLiteral("new secret"), payload));
        QCOMPARE(payload, kPayload);
        // Null from unlockedAt means it did not open, as opposed to opening to an empty payload.
        QVERIFY(unlockedAt(file(), kPassword).isNull());
        QCOMPARE(unlockedAt(file(), QStringLiteral("new secret")), kPayload);
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});
    }

    void changePasswordResetsIterationCount()
    {
        // A fixture with only 5 iterations; changing to the same password must still rewrite with
        // the default count.
        writeQuickKeystore(kPayload, kPassword, 5);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        QVERIFY(keystore.changePassword(kPassword, kPassword));
        QCOMPARE(keystore.readInfo().kdfParams.value("iterations").toInt(), 200000);
        QCOMPARE(unlockedAt(file(), kPassword), kPayload);
    }

    void loadFailureKeepsState_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("not json") << QByteArray("definitely not json");
        // A null array means no file is written, so load meets a missing path.
        QTest::newRow("missing file") << QByteArray();
    }
    void loadFailureKeepsState()
    {
        QFETCH(QByteArray, content);
        writeQuickKeystore(kPayload, kPassword);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));

        const QString other = QDir(m_dir->path()).filePath(QStringLiteral("other.json"));
        if (!content.isNull())
            writeBytes(other, content);
        // A failed load must leave the keystore that was loaded before fully usable.
        QVERIFY(!keystore.load(other));
        QByteArray payload;
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, kPayload);
        QCOMPARE(keystore.readInfo().schemaVersion, 1);
        // Writes still go to the file that did load.
        QVERIFY(keystore.save("second", kPassword));
        QCOMPARE(unlockedAt(file(), kPassword), QByteArray("second"));
        if (!content.isNull())
            QCOMPARE(readBytes(other), content);
    }

    // Only the schema, key derivation and cipher written here are opened:
    // a file naming another (or "none") is not protected by this class.
    void unsupportedKeystoreIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QJsonValue>("value"); // undefined: the member is removed
        QTest::newRow("kdf none") << "kdf" << QJsonValue("none");
        QTest::newRow("kdf missing") << "kdf" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("cipher none") << "cipher" << QJsonValue("none");
        QTest::newRow("cipher aes-128-gcm") << "cipher" << QJsonValue("aes-128-gcm");
        QTest::newRow("schema 2") << "schema" << QJsonValue(2);
        // The version must be the JSON number 1; the text "1" is refused.
        QTest::newRow("schema as text") << "schema" << QJsonValue("1");
        QTest::newRow("schema missing") << "schema" << QJsonValue(QJsonValue::Undefined);
    }
    void unsupportedKeystoreIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(QJsonValue, value);
        writeQuickKeystore(kPayload, kPassword);
        QJsonObject object = readObject(file());
        // Captures the row's value by reference; undefined removes the member instead of setting
        // it.
        const auto setOrRemove = [&](QJsonObject& o, const QString& key) {
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
        };
        if (field == "schema") {
            setOrRemove(object, "schema_version");
        } else {
            // The cipher's algorithm lives in the "encryption" object, so "cipher" rows edit that
            // member.
            const QString member = field == "kdf" ? "kdf" : "encryption";
            QJsonObject inner = object.value(member).toObject();
            setOrRemove(inner, "algorithm");
            object.insert(member, inner);
        }
        writeObject(file(), object);
        // Read after writing, so the later comparison checks that the refused save left these
        // exact bytes.
        const QByteArray before = readBytes(file());

        EncryptedKeystore keystore;
        QVERIFY(!keystore.load(file()));
        QCOMPARE(keystore.errorString(), QStringLiteral("Unsupported keystore"));
        QByteArray payload;
        QVERIFY(!keystore.unlock(kPassword, payload));
        // A refused file also refuses writes, so save() cannot replace an unsupported keystore
        // with one this class made.
        QVERIFY(!keystore.save("other", kPassword));
        QCOMPARE(readBytes(file()), before);
    }

    // One temporary name: what an interrupted save left is removed by the
    // next save instead of piling up beside the keystore with its secrets.
    void leftoverTemporaryIsRemovedBySave()
    {
        writeQuickKeystore("old payload", kPassword);
        // The same temporary name the writer uses, as pathHoldsOldOrNewAtEveryStep checks.
        const QString leftover = file() + QStringLiteral(".tmp");
        writeBytes(leftover, "half a keystore");
        // Mode 0644, so the final 0600 shows the saved file does not take its mode from the
        // leftover.
        QVERIFY(QFile::setPermissions(leftover, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        QVERIFY(keystore.save("new payload", kPassword));
        // The leftover is gone and the keystore is the only file.
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});
        QCOMPARE(unlockedAt(file(), kPassword), QByteArray("new payload"));
        QCOMPARE(modeOf(file()), 0600);
    }

    void unloadedObjectRefuses()
    {
        EncryptedKeystore keystore;
        QByteArray payload;
        // With nothing loaded, every operation fails and lock() is harmless.
        QVERIFY(!keystore.unlock(kPassword, payload));
        QVERIFY(!keystore.save(kPayload, kPassword));
        QVERIFY(!keystore.changePassword(kPassword, QStringLiteral("x")));
        keystore.lock();
        const KeystoreInfo info = keystore.readInfo();
        // readInfo on an unloaded object returns zero and empty or invalid fields.
        QCOMPARE(info.schemaVersion, 0);
        QVERIFY(info.kdfAlgorithm.isEmpty() && info.encryptionAlgorithm.isEmpty());
        QVERIFY(!info.createdAt.isValid() && !info.updatedAt.isValid());
        // Nothing the failed calls did created a file.
        QVERIFY(entries().isEmpty());
    }

    void lockKeepsFileUsable()
    {
        writeQuickKeystore(kPayload, kPassword);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        // lock() drops only the unlocked state; the loaded file stays, so a new unlock works.
        keystore.lock();
        QByteArray payload;
        QVERIFY(keystore.unlock(kPassword, payload));
        QCOMPARE(payload, kPayload);
    }

    // At every step of a replacing write the path holds a complete keystore:
    // the old one until the rename, the new one after.
    void pathHoldsOldOrNewAtEveryStep()
    {
        writeQuickKeystore("old payload", kPassword);
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        QList<AtomicFileWriter::Step> seen;
        QStringList failures;
        // The hook runs before each step with the temporary path. Returning true lets the step go
        // on, so the whole save completes while each step is checked.
        AtomicFileWriter::setStepHook([&](AtomicFileWriter::Step step, const QString& temp) {
            seen << step;
            // Because the hook runs before the step, even at Rename the old keystore must still be
            // what opens.
            if (unlockedAt(file(), kPassword) != QByteArray("old payload"))
                failures << QStringLiteral("step %1: path does not hold the old keystore").arg(int(step));
            if (temp != file() + QStringLiteral(".tmp"))
                failures << QStringLiteral("unexpected temporary name %1").arg(temp);
            if (QFile::exists(file() + QStringLiteral(".backup")))
                failures << QStringLiteral("step %1: backup file present").arg(int(step));
            // The temporary exists only once Create has run, so its mode is checked from Write
            // onward, printed in octal.
            if (step > AtomicFileWriter::Step::Create && modeOf(temp) != 0600)
                failures << QStringLiteral("step %1: temporary mode %2").arg(int(step)).arg(modeOf(temp), 0, 8);
            return true;
        });
        QVERIFY(keystore.save("new payload", kPassword));
        // Removed before the checks below, so no later file access triggers it.
        AtomicFileWriter::setStepHook({});
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
        // Exactly these five steps in this order, each once.
        QCOMPARE(seen, (QList<AtomicFileWriter::Step>{AtomicFileWriter::Step::Create, AtomicFileWriter::Step::Write,
                                                       AtomicFileWriter::Step::Sync, AtomicFileWriter::Step::Close,
                                                       AtomicFileWriter::Step::Rename}));
        QCOMPARE(unlockedAt(file(), kPassword), QByteArray("new payload"));
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});
    }

    // A write stopped after any step leaves the old keystore and nothing beside it.
    void stoppedWriteKeepsOldFile_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("before create") << int(AtomicFileWriter::Step::Create);
        // Row names count the step that ran last. The value is the step the hook refuses, since
        // the hook runs before each step; for example "after create" refuses Write, so Create has
        // already run.
        QTest::newRow("after create") << int(AtomicFileWriter::Step::Write);
        QTest::newRow("after write") << int(AtomicFileWriter::Step::Sync);
        QTest::newRow("after sync") << int(AtomicFileWriter::Step::Close);
        QTest::newRow("after close") << int(AtomicFileWriter::Step::Rename);
    }
    void stoppedWriteKeepsOldFile()
    {
        QFETCH(int, step);
        writeQuickKeystore("old payload", kPassword);
        const QByteArray before = readBytes(file());
        EncryptedKeystore keystore;
        QVERIFY(keystore.load(file()));
        // Returns false only for the chosen step, stopping the write there.
        AtomicFileWriter::setStepHook([step](AtomicFileWriter::Step s, const QString&) { return int(s) != step; });
        QVERIFY(!keystore.save("new payload", kPassword));
        AtomicFileWriter::setStepHook({});
        QCOMPARE(readBytes(file()), before);
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});

        // A created file that could not be written leaves nothing at all.
        const QString fresh = QDir(m_dir->path()).filePath(QStringLiteral("fresh.json"));
        AtomicFileWriter::setStepHook([step](AtomicFileWriter::Step s, const QString&) { return int(s) != step; });
        // The same stop during a first-time create must leave neither fresh.json nor its
        // temporary.
        QVERIFY(!EncryptedKeystore::create(fresh, kPayload, kPassword));
        QCOMPARE(entries(), QStringList{QStringLiteral("keystore.json")});
    }

    void createIntoMissingFolderFails()
    {
        // "plain" is a regular file, so it cannot hold keystore.json below; create must fail and
        // add nothing.
        writeBytes(QDir(m_dir->path()).filePath(QStringLiteral("plain")), "x");
        QVERIFY(!EncryptedKeystore::create(QDir(m_dir->path()).filePath(QStringLiteral("plain/keystore.json")),
                                           kPayload, kPassword));
        QCOMPARE(entries(), QStringList{QStringLiteral("plain")});
    }

    void setRestrictivePermissions()
    {
        writeBytes(file(), "x");
        // Starts at mode 0606, readable and writable by others.
        QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther | QFileDevice::WriteOther));
        QVERIFY(EncryptedKeystore::setRestrictivePermissions(file()));
        QCOMPARE(modeOf(file()), 0600);
        // A path that does not exist makes the call return false.
        QVERIFY(!EncryptedKeystore::setRestrictivePermissions(file() + QStringLiteral(".absent")));
    }
};

VELMORA_TEST_GUILESS_MAIN(EncryptedKeystoreTest)
#include "EncryptedKeystoreTest.moc"
