// The reading of the node's status replies: words, block fields and numbers,
// without a node. How the monitor acts on what is read is tested with it.
#include "ledger/TxStatusReply.h"

#include "TestEnvironment.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

// QJsonDocument::fromJson gives a null document on malformed text, and object() on it is empty, so
// a typo in a row's literal silently becomes an empty reply that reads as not_found.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

class TxStatusReplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a reply with what read() should give; -1 means no height, an empty hash means
    // no block, 1 is the least confirmation count and an empty reason means none.
    void read_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("word");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<QString>("blockHash");
        QTest::addColumn<int>("confirmations");
        QTest::addColumn<QString>("reason");

        // The row "largest exact JSON integer is a height" expects 9007199254740991 to come back
        // as exactly this constant, pinning its value.
        const qint64 maxHeight = TxStatusReply::MaxBlockHeight;
        const int maxInt = std::numeric_limits<int>::max();

        // The word table, one raw word of each kind.
        const std::pair<const char*, const char*> words[] = {
            {"pending", "pending"},         {"pending_mempool", "pending"},
            {"mempool_accepted", "pending"}, {"broadcast", "pending"},
            {"confirmed", "confirmed"},     {"included", "confirmed"},
            {"included_block", "confirmed"}, {"in_block_pending_confirm", "confirmed"},
            {"instant_confirmed", "confirmed"}, {"mined", "confirmed"},
            {"finalized", "finalized"},     {"final", "finalized"},
            {"success", "finalized"},       {"succeeded", "finalized"},
            {"applied", "finalized"},       {"failed", "rejected"},
            {"rejected", "rejected"},       {"dropped", "rejected"},
            {"evicted", "rejected"},        {"reorged_out", "reorged_out"},
            {"reorged", "reorged_out"},     {"not_found", "not_found"},
        };
        // These rows carry no block, count or reason keys, so each expects the defaults and tests
        // only how the raw word maps to one of the canonical words.
        for (const auto& [raw, word] : words) {
            QTest::addRow("word %s", raw) << QJsonObject{{"status", QString::fromLatin1(raw)}}
                                          << QString::fromLatin1(word) << qint64(-1) << "" << 1 << "";
        }
        // The word is trimmed and lower-cased before lookup, and height, hash and count come from
        // the snake_case keys.
        QTest::newRow("mined in capitals with blanks")
            << json(R"({"status":" MINED ","included_height":7,"included_in_block_hash":"0xb7","confirmations":3})")
            << "confirmed" << qint64(7) << "0xb7" << 3 << "";
        // An unmapped word is still trimmed and lower-cased, then kept as it is rather than turned
        // into not_found.
        QTest::newRow("unknown word kept in lower case")
            << json(R"({"status":" Teleported "})") << "teleported" << qint64(-1) << "" << 1 << "";
        QTest::newRow("evicted in capitals as state")
            << json(R"({"state":"EVICTED"})") << "rejected" << qint64(-1) << "" << 1 << "";
        // A status that is not a string is skipped in favour of state, and blockNumber as decimal
        // text "3" reads as height 3.
        QTest::newRow("non-string status falls back to state")
            << json(R"({"status":5,"state":"Confirmed","blockHash":"0xb1","blockNumber":"3"})")
            << "confirmed" << qint64(3) << "0xb1" << 1 << "";
        QTest::newRow("blank status falls back to state")
            << json(R"({"status":"  ","state":"dropped"})") << "rejected" << qint64(-1) << "" << 1 << "";
        // A pending word with a block hash is promoted to confirmed.
        QTest::newRow("pending with a block hash is mined")
            << json(R"({"status":"pending","blockHash":"0xb9","blockNumber":9})")
            << "confirmed" << qint64(9) << "0xb9" << 1 << "";
        // With finalized true the promotion goes to finalized instead; no height key is present,
        // so the height stays -1.
        QTest::newRow("pending with a block hash, finalized")
            << json(R"({"status":"pending","blockHash":"0xb9","finalized":true})")
            << "finalized" << qint64(-1) << "0xb9" << 1 << "";
        // Only the JSON boolean true counts, so the text "true" leaves just the hash, which alone,
        // with no status at all, gives confirmed.
        QTest::newRow("finalized must be true itself")
            << json(R"({"blockHash":"0xb9","finalized":"true"})") << "confirmed" << qint64(-1) << "0xb9" << 1 << "";
        // Rejection words are never promoted by a block hash, but the hash is still reported.
        QTest::newRow("a rejection keeps its word despite a block hash")
            << json(R"({"status":"failed","blockHash":"0xb9"})") << "rejected" << qint64(-1) << "0xb9" << 1 << "";
        QTest::newRow("nothing at all is not found") << QJsonObject() << "not_found" << qint64(-1) << "" << 1 << "";
        // Hash keys are tried as included_in_block_hash, then includedInBlockHash, then blockHash,
        // so "0xa" wins here.
        QTest::newRow("block hash keys in order")
            << json(R"({"blockHash":"0xc","includedInBlockHash":"0xb","included_in_block_hash":"0xa"})")
            << "confirmed" << qint64(-1) << "0xa" << 1 << "";
        // An empty string counts as absent, so the next key's "0xc" is used.
        QTest::newRow("empty block hash passes to the next key")
            << json(R"({"included_in_block_hash":"","blockHash":"0xc"})") << "confirmed" << qint64(-1) << "0xc" << 1
            << "";

        // Heights.
        QTest::newRow("height 0x1f")
            << json(R"({"status":"confirmed","included_height":"0x1f","blockHash":"0xh"})")
            << "confirmed" << qint64(31) << "0xh" << 1 << "";
        // Only a lower-case 0x prefix is read as hex; the refused value falls through to
        // includedHeight, whose " 12 " is trimmed to 12.
        QTest::newRow("height 0X1f is not read, next key")
            << json(R"({"status":"confirmed","included_height":"0X1f","includedHeight":" 12 ","blockHash":"0xh"})")
            << "confirmed" << qint64(12) << "0xh" << 1 << "";
        // A negative height is treated as missing and the next key, blockNumber, supplies 4.
        QTest::newRow("negative height counts as absent")
            << json(R"({"status":"confirmed","included_height":-5,"blockNumber":4,"blockHash":"0xh"})")
            << "confirmed" << qint64(4) << "0xh" << 1 << "";
        QTest::newRow("height true reads as 1")
            << json(R"({"status":"confirmed","included_height":true,"blockHash":"0xh"})")
            << "confirmed" << qint64(1) << "0xh" << 1 << "";
        // A list reads as 0, which is still a valid height, so hasBlock holds for this row.
        QTest::newRow("height as a list reads as 0")
            << json(R"({"status":"confirmed","included_height":[7],"blockHash":"0xh"})")
            << "confirmed" << qint64(0) << "0xh" << 1 << "";
        QTest::newRow("null height passes to the next key")
            << json(R"({"status":"confirmed","included_height":null,"blockNumber":"0x2","blockHash":"0xh"})")
            << "confirmed" << qint64(2) << "0xh" << 1 << "";
        // 6.9 is truncated toward zero to 6, not rounded to 7.
        QTest::newRow("fractional height truncated")
            << json(R"({"status":"confirmed","included_height":6.9,"blockHash":"0xh"})")
            << "confirmed" << qint64(6) << "0xh" << 1 << "";
        // 1e300 cannot fit and no other height key exists, so the height stays -1.
        QTest::newRow("height far beyond 64 bits is refused")
            << json(R"({"status":"confirmed","included_height":1e300,"blockHash":"0xh"})")
            << "confirmed" << qint64(-1) << "0xh" << 1 << "";
        // This is one past the largest qint64, so a plain cast would overflow; it must be refused.
        QTest::newRow("height of exactly 2^63 is refused")
            << json(R"({"status":"confirmed","included_height":9223372036854775808,"blockHash":"0xh"})")
            << "confirmed" << qint64(-1) << "0xh" << 1 << "";
        // One above MaxBlockHeight, given as text, is refused and the search goes on to
        // blockNumber, giving 8.
        QTest::newRow("absurd height refused, next key read")
            << json(R"({"status":"confirmed","included_height":"9007199254740992","blockNumber":8,"blockHash":"0xh"})")
            << "confirmed" << qint64(8) << "0xh" << 1 << "";
        QTest::newRow("largest exact JSON integer is a height")
            << json(R"({"status":"confirmed","included_height":9007199254740991,"blockHash":"0xh"})")
            << "confirmed" << maxHeight << "0xh" << 1 << "";

        // Confirmations.
        QTest::newRow("confirmations 0 read as 1")
            << json(R"({"status":"confirmed","confirmations":0})") << "confirmed" << qint64(-1) << "" << 1 << "";
        // Text counts are trimmed and read as hex, so " 0x0c " gives 12.
        QTest::newRow("confirmations as text")
            << json(R"({"status":"confirmed","confirmations":" 0x0c "})") << "confirmed" << qint64(-1) << "" << 12
            << "";
        // 1e12 is beyond int and is clamped to the int maximum rather than wrapped.
        QTest::newRow("confirmations beyond int saturate")
            << json(R"({"status":"confirmed","confirmations":1e12})") << "confirmed" << qint64(-1) << "" << maxInt
            << "";
        // A huge negative count is clamped up to 1, the same as 0.
        QTest::newRow("confirmations hugely negative give 1")
            << json(R"({"status":"confirmed","confirmations":-1e300})") << "confirmed" << qint64(-1) << "" << 1 << "";

        // Reasons.
        QTest::newRow("reason first")
            << json(R"({"status":"failed","reason":"nonce too low","error":"e","details":"d"})") << "rejected"
            << qint64(-1) << "" << 1 << "nonce too low";
        QTest::newRow("reason from details after an empty error")
            << json(R"({"status":"dropped","error":"","details":"gone"})") << "rejected" << qint64(-1) << "" << 1
            << "gone";
        // An object under reason is not text, so with no other reason key the reason is empty.
        QTest::newRow("a reason that is no text is none")
            << json(R"({"status":"dropped","reason":{"code":1}})") << "rejected" << qint64(-1) << "" << 1 << "";
    }
    // QTEST compares each result with the current row's column of that name; the last check ties
    // hasBlock to having both a height of at least 0 and a non-empty hash.
    void read()
    {
        QFETCH(QJsonObject, reply);
        const TxStatusReply status = TxStatusReply::read(reply);
        QTEST(status.word, "word");
        QTEST(status.blockHeight, "height");
        QTEST(status.blockHash, "blockHash");
        QTEST(status.confirmations, "confirmations");
        QTEST(status.failureReason, "reason");
        QFETCH(qint64, height);
        QFETCH(QString, blockHash);
        QCOMPARE(status.hasBlock(), height >= 0 && !blockHash.isEmpty());
    }
};

VELMORA_TEST_GUILESS_MAIN(TxStatusReplyTest)
#include "TxStatusReplyTest.moc"
