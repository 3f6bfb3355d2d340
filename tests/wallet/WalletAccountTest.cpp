/*
 * Checks the WalletAccount record: its default values, its two JSON forms, the readers for those
 * forms, clearing of its secret key, and carrying it inside a QVariant. Data-driven cases pair
 * each input with the exact expected object or the expected field values. The round-trip tests
 * feed each writer's output back into the matching reader to show which fields survive. fullRecord
 * supplies one record with every field set, including a creation time with milliseconds, so any
 * truncation in the text form shows up.
 */
#include "wallet/WalletAccount.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QTest>
#include <QVariant>

namespace {

// Every field differs from the defaults checked in defaults(), so a writer or reader that falls
// back to a default is caught. The secret key is non-empty, which the clearSecrets tests rely on.
WalletAccount fullRecord()
{
    WalletAccount r;
    r.accountId = QStringLiteral("acc-1");
    r.label = QStringLiteral("Savings");
    r.address = QStringLiteral("velm1qpzry9x8gf");
    r.algId = 4098;
    r.algName = QStringLiteral("sphincs_shake_128s");
    r.publicKey = QByteArray::fromHex("0abcff");
    r.secretKey = QByteArray::fromHex("deadbeef");
    // The 678 milliseconds are dropped by the text form, so this time round-trips only to the
    // second. lastUsedAt has no milliseconds and compares exactly.
    r.createdAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    r.lastUsedAt = QDateTime(QDate(2025, 2, 3), QTime(4, 5, 6), Qt::UTC);
    r.isDefault = true;
    return r;
}

// Builds a QJsonObject from key/value pairs; a repeated key keeps the last value because insert
// overwrites.
QJsonObject json(std::initializer_list<QPair<QString, QJsonValue>> pairs)
{
    QJsonObject o;
    for (const auto& p : pairs)
        o.insert(p.first, p.second);
    return o;
}

} // namespace

class WalletAccountTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults()
    {
        // A default record has no secret key, so hasSecretKey is false, and its timestamps are
        // invalid rather than set to the current time.
        const WalletAccount r;
        QCOMPARE(r.algId, 4099);
        QCOMPARE(r.algName, QStringLiteral("ml_dsa_65"));
        QVERIFY(r.accountId.isEmpty() && r.label.isEmpty() && r.address.isEmpty());
        QVERIFY(r.publicKey.isEmpty() && r.secretKey.isEmpty());
        QVERIFY(!r.createdAt.isValid() && !r.lastUsedAt.isValid());
        QVERIFY(!r.isDefault);
        QVERIFY(!r.hasSecretKey());
    }

    // Both serialised forms of a record, compared whole so that a missing or
    // extra key fails too.
    void toJson_data()
    {
        // Both JSON columns are compared as whole objects, so key order does not matter but every
        // key and value must match.
        QTest::addColumn<WalletAccount>("record");
        QTest::addColumn<QJsonObject>("publicJson");
        QTest::addColumn<QJsonObject>("secretJson");

        // Invalid timestamps are written as empty strings and empty keys as empty hex. The secret
        // form carries a null seed and none of label, address or times.
        QTest::newRow("default record")
            << WalletAccount()
            << json({{"account_id", ""}, {"label", ""}, {"address", ""}, {"alg_id", 4099},
                     {"created_at", ""}, {"last_used_at", ""}})
            << json({{"account_id", ""}, {"alg_id", 4099}, {"alg_name", "ml_dsa_65"}, {"public_key", ""},
                     {"secret_key", ""}, {"seed", QJsonValue::Null}});
        // ISO text carries no milliseconds; hex is lower case without separators.
        QTest::newRow("full record")
            << fullRecord()
            << json({{"account_id", "acc-1"}, {"label", "Savings"}, {"address", "velm1qpzry9x8gf"},
                     {"alg_id", 4098}, {"created_at", "2025-01-02T03:04:05Z"},
                     {"last_used_at", "2025-02-03T04:05:06Z"}})
            << json({{"account_id", "acc-1"}, {"alg_id", 4098}, {"alg_name", "sphincs_shake_128s"},
                     {"public_key", "0abcff"}, {"secret_key", "deadbeef"}, {"seed", QJsonValue::Null}});
    }
    void toJson()
    {
        QFETCH(WalletAccount, record);
        QFETCH(QJsonObject, publicJson);
        QFETCH(QJsonObject, secretJson);
        QCOMPARE(record.toPublicJson(), publicJson);
        QCOMPARE(record.toSecretJson(), secretJson);
    }

    // What each reader takes from an object and what keeps its default.
    void fromJson_data()
    {
        // secretForm chooses fromSecretJson over fromPublicJson; the other columns are the
        // expected field values, times as UTC ISO text or empty when invalid.
        QTest::addColumn<bool>("secretForm");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("algName");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("secretKey");
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("lastUsedAt");

        // The public reader sets algId to 0 when alg_id is absent but leaves algName at its
        // default, because the public form carries no name.
        QTest::newRow("public, empty object: alg id 0, name kept")
            << false << QJsonObject() << "" << "" << "" << 0 << "ml_dsa_65" << QByteArray() << QByteArray()
            << "" << "";
        // Only the six public keys are read; alg_name, public_key and secret_key present here
        // leave the name at its default and both keys empty.
        QTest::newRow("public, all keys; secret-form keys ignored")
            << false
            << json({{"account_id", "a"}, {"label", "L"}, {"address", "velm1x"}, {"alg_id", 4097},
                     {"created_at", "2025-01-02T03:04:05Z"}, {"last_used_at", "2025-01-03T00:00:00Z"},
                     {"alg_name", "dilithium3"}, {"public_key", "00ff"}, {"secret_key", "11"}})
            << "a" << "L" << "velm1x" << 4097 << "ml_dsa_65" << QByteArray() << QByteArray()
            << "2025-01-02T03:04:05Z" << "2025-01-03T00:00:00Z";
        // A value of the wrong JSON type is treated like a missing one, including "4099" given as
        // text for alg_id; "yesterday" and a number both leave the times invalid.
        QTest::newRow("public, wrong types and unparsable times")
            << false
            << json({{"account_id", 7}, {"label", true}, {"address", QJsonArray()}, {"alg_id", "4099"},
                     {"created_at", "yesterday"}, {"last_used_at", 5}})
            << "" << "" << "" << 0 << "ml_dsa_65" << QByteArray() << QByteArray() << "" << "";
        // Unlike the public reader, the secret reader overwrites algName, with an empty string
        // when the key is missing.
        QTest::newRow("secret, without alg_name gives an empty name")
            << true << json({{"account_id", "s"}, {"alg_id", 4098}}) << "s" << "" << "" << 4098 << ""
            << QByteArray() << QByteArray() << "" << "";
        // Hex is read leniently: "0A:bc ff" yields the bytes 0a bc ff, with separators and case
        // ignored. Seed, label, address and time are not read into the record.
        QTest::newRow("secret, lenient hex; public keys ignored")
            << true
            << json({{"account_id", "s"}, {"alg_id", 4099}, {"alg_name", "ml_dsa_65"},
                     {"public_key", "0A:bc ff"}, {"secret_key", "de-ad-BE-EF"}, {"seed", "00"},
                     {"label", "L"}, {"address", "velm1x"}, {"created_at", "2025-01-02T03:04:05Z"}})
            << "s" << "" << "" << 4099 << "ml_dsa_65" << QByteArray::fromHex("0abcff")
            << QByteArray::fromHex("deadbeef") << "" << "";
        QTest::newRow("secret, missing alg_id gives 0")
            << true << json({{"alg_name", "x"}}) << "" << "" << "" << 0 << "x" << QByteArray() << QByteArray()
            << "" << "";
    }
    void fromJson()
    {
        QFETCH(bool, secretForm);
        QFETCH(QJsonObject, input);
        const WalletAccount r =
            secretForm ? WalletAccount::fromSecretJson(input) : WalletAccount::fromPublicJson(input);
        QTEST(r.accountId, "accountId");
        QTEST(r.label, "label");
        QTEST(r.address, "address");
        QTEST(int(r.algId), "algId");
        QTEST(r.algName, "algName");
        QTEST(r.publicKey, "publicKey");
        QTEST(r.secretKey, "secretKey");
        // An invalid time maps to an empty string to match the empty columns; valid ones are
        // compared as UTC ISO text, which has second precision.
        QTEST(r.createdAt.isValid() ? r.createdAt.toUTC().toString(Qt::ISODate) : QString(), "createdAt");
        QTEST(r.lastUsedAt.isValid() ? r.lastUsedAt.toUTC().toString(Qt::ISODate) : QString(), "lastUsedAt");
        // Neither reader sets isDefault, whatever the input holds.
        QVERIFY(!r.isDefault);
    }

    void publicRoundTripKeepsPublicFieldsOnly()
    {
        const WalletAccount source = fullRecord();
        const WalletAccount back = WalletAccount::fromPublicJson(source.toPublicJson());
        QCOMPARE(back.accountId, source.accountId);
        QCOMPARE(back.label, source.label);
        QCOMPARE(back.address, source.address);
        QCOMPARE(back.algId, source.algId);
        // To the second: the text carries no milliseconds.
        QCOMPARE(back.createdAt.toSecsSinceEpoch(), source.createdAt.toSecsSinceEpoch());
        QCOMPARE(back.lastUsedAt, source.lastUsedAt);
        // The public form has no alg_name, so the name comes back as the default even though the
        // source used another algorithm.
        QCOMPARE(back.algName, QStringLiteral("ml_dsa_65"));
        QVERIFY(back.publicKey.isEmpty() && back.secretKey.isEmpty());
        QVERIFY(!back.isDefault);
    }

    void secretRoundTripKeepsKeys()
    {
        const WalletAccount source = fullRecord();
        const WalletAccount back = WalletAccount::fromSecretJson(source.toSecretJson());
        QCOMPARE(back.accountId, source.accountId);
        QCOMPARE(back.algId, source.algId);
        QCOMPARE(back.algName, source.algName);
        QCOMPARE(back.publicKey, source.publicKey);
        QCOMPARE(back.secretKey, source.secretKey);
        // Fields absent from the secret form come back at their defaults.
        QVERIFY(back.label.isEmpty() && back.address.isEmpty() && !back.createdAt.isValid());
    }

    void clearSecretsLeavesEarlierCopyIntact()
    {
        WalletAccount record = fullRecord();
        const WalletAccount copy = record; // shares the buffer until one side writes
        // Taken before clearSecrets, so the check below can show that the copy still points at the
        // same bytes: clearing did not overwrite a buffer both records shared.
        const char* sharedBytes = copy.secretKey.constData();
        record.clearSecrets();
        QVERIFY(!record.hasSecretKey());
        QVERIFY(record.secretKey.isEmpty());
        QCOMPARE(copy.secretKey, QByteArray::fromHex("deadbeef"));
        QCOMPARE(copy.secretKey.constData(), sharedBytes);
        QVERIFY(copy.hasSecretKey());
        // Everything else stays.
        QCOMPARE(record.publicKey, copy.publicKey);
        QCOMPARE(record.accountId, copy.accountId);
    }

    // Clearing an already empty key changes nothing, and the public key stays.
    void clearSecretsOnEmptySecretChangesNothing()
    {
        WalletAccount record = fullRecord();
        record.secretKey.clear();
        record.clearSecrets();
        QVERIFY(!record.hasSecretKey());
        QCOMPARE(record.publicKey, QByteArray::fromHex("0abcff"));
    }

    void travelsAsMetaType()
    {
        // Requires WalletAccount to be registered as a metatype; both a plain field and a secret
        // field survive the trip through QVariant.
        QVERIFY(QMetaType::fromType<WalletAccount>().isValid());
        const QVariant v = QVariant::fromValue(fullRecord());
        QCOMPARE(v.value<WalletAccount>().accountId, QStringLiteral("acc-1"));
        QCOMPARE(v.value<WalletAccount>().secretKey, QByteArray::fromHex("deadbeef"));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletAccountTest)
#include "WalletAccountTest.moc"
