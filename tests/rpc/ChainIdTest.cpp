/*
 * Drives ChainId::parse through a table of JSON values and checks both its return value and what
 * it writes to the output int. Each row gives the input, whether it should be accepted, and the id
 * expected afterwards. Refused rows expect kUntouched, so they also show that a failed read writes
 * nothing. The last slot checks that a null output pointer is refused even when the id is valid.
 */
#include "rpc/ChainId.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// What the output holds before a call: a failed read must leave it alone.
constexpr int kUntouched = -7;

} // namespace

class ChainIdTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Accepted rows show the rules. Numbers, decimal text and text with a 0x or 0X prefix are
    // read, with surrounding blanks trimmed. In objects chainId is tried before chain_id, a bad
    // chainId falls through to chain_id, and nested objects are followed. Number fractions are cut
    // toward zero, so 1.9 gives 1, but fractional text is refused.
    void parse_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("expected"); // kUntouched when refused

        QTest::newRow("number 0") << QJsonValue(0) << true << 0;
        QTest::newRow("string 1") << QJsonValue("1") << true << 1;
        QTest::newRow("hex with blanks") << QJsonValue(" 0x1 ") << true << 1;
        QTest::newRow("upper-case prefix") << QJsonValue("0X01") << true << 1;
        QTest::newRow("object chainId") << QJsonValue(QJsonObject{{"chainId", 1}}) << true << 1;
        QTest::newRow("chainId before chain_id") << QJsonValue(QJsonObject{{"chainId", 1}, {"chain_id", 2}}) << true
                                                 << 1;
        QTest::newRow("bad chainId, good chain_id")
            << QJsonValue(QJsonObject{{"chainId", "bad"}, {"chain_id", "0x1"}}) << true << 1;
        QTest::newRow("nested objects")
            << QJsonValue(QJsonObject{{"chain_id", QJsonObject{{"chainId", QJsonObject{{"chain_id", "1"}}}}}}) << true
            << 1;
        QTest::newRow("1.9 counts as 1") << QJsonValue(1.9) << true << 1;
        QTest::newRow("largest id") << QJsonValue(2147483647) << true << 2147483647;
        QTest::newRow("largest id as hex") << QJsonValue("0x7fffffff") << true << 2147483647;

        // Refused rows cover negatives, text that is not a whole integer, hex digits without the
        // 0x prefix, null, missing, bool and any array. They also cover values past 2147483647,
        // whether given as a number, as hex text or as text beyond 64 bits.
        QTest::newRow("-0.5") << QJsonValue(-0.5) << false << kUntouched;
        QTest::newRow("negative text") << QJsonValue("-1") << false << kUntouched;
        QTest::newRow("empty string") << QJsonValue("") << false << kUntouched;
        QTest::newRow("blank string") << QJsonValue("   ") << false << kUntouched;
        QTest::newRow("abc") << QJsonValue("abc") << false << kUntouched;
        QTest::newRow("1.5 as text") << QJsonValue("1.5") << false << kUntouched;
        QTest::newRow("digits then text") << QJsonValue("1 chain") << false << kUntouched;
        QTest::newRow("bare prefix") << QJsonValue("0x") << false << kUntouched;
        QTest::newRow("hex digits without prefix") << QJsonValue("2a") << false << kUntouched;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << kUntouched;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << kUntouched;
        QTest::newRow("true") << QJsonValue(true) << false << kUntouched;
        QTest::newRow("empty array") << QJsonValue(QJsonArray()) << false << kUntouched;
        QTest::newRow("array holding an id") << QJsonValue(QJsonArray{1}) << false << kUntouched;
        QTest::newRow("object without ids") << QJsonValue(QJsonObject{{"chain", 1}}) << false << kUntouched;
        QTest::newRow("object with bad ids")
            << QJsonValue(QJsonObject{{"chainId", -1}, {"chain_id", "x"}}) << false << kUntouched;
        QTest::newRow("above int range") << QJsonValue(2147483648.0) << false << kUntouched;
        QTest::newRow("hex above int range") << QJsonValue("0x80000000") << false << kUntouched;
        QTest::newRow("text above 64 bits") << QJsonValue("99999999999999999999") << false << kUntouched;
    }
    void parse()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, ok);
        QFETCH(int, expected);
        // Seeded before the call so that a refused row can prove the output was left alone.
        int chainId = kUntouched;
        QCOMPARE(ChainId::parse(value, &chainId), ok);
        QCOMPARE(chainId, expected);
    }

    void withoutAnOutputNothingIsRead() { QVERIFY(!ChainId::parse(QJsonValue(1), nullptr)); }
};

VELMORA_TEST_GUILESS_MAIN(ChainIdTest)
#include "ChainIdTest.moc"
