// The stand-in runtime end to end through the bridge, against the local node:
// a transfer from the send tab and a raw write from the contracts tab reach
// the node in its raw-transaction format, and history follows them to final.

#include "localnet/LocalNode.h"
#include "rpc/Amount.h"
#include "wallet/VelmoraWalletBackend.h"

#include "BackgroundWait.h"
#include "TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QtConcurrent>

#include <memory>

namespace {

// Destination of every transfer here; history items are expected to give it back as the
// counterparty.
const QString Recipient = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
// Units in one VLM. Balances and raw amounts here are in these units: "1.500000000" is expected to
// reach the node as 1500000000.
constexpr quint64 Vlm = Amount::UnitsPerVlm;

} // namespace

// init gives each test a fresh local node, a fresh wallet store and one sender wallet funded with
// 10 VLM. cleanup drops both.
class RuntimeLocalNodeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalNode> node;
    std::unique_ptr<VelmoraWalletBackend> backend;
    QString sender;
    // Numbers the wallet file, so each test starts with a store of its own.
    int round = 0;

    // The node answers on this thread's event loop, so the bridge (which
    // blocks its caller) runs on a pool thread, as the wallet runs it.
    QJsonObject call(const QString& op, const QJsonObject& args)
    {
        // A plain pointer is enough for the pool thread, because call() waits for the future
        // before it returns and the backend outlives that wait.
        const VelmoraWalletBackend* bridge = backend.get();
        QFuture<QJsonObject> future =
            QtConcurrent::run([bridge, op, args] { return bridge->call(op, args, 120000); });
        // The wait allows 150000 ms, more than the 120000 ms passed to the bridge. If the wait
        // fails, the empty object returned has no "ok", so result() warns.
        if (!awaitFuture(future, 150000))
            return {};
        return future.result();
    }

    QJsonObject result(const QString& op, const QJsonObject& args)
    {
        const QJsonObject answer = call(op, args);
        // A refusal only warns. The test then fails on the fields missing from the empty result,
        // and the answer is in the log.
        if (answer.value("ok") != QJsonValue(true))
            qWarning() << op << answer;
        return answer.value("result").toObject();
    }

    QJsonObject historyItem(const QString& hash)
    {
        // Everything is listed with an empty search, and the first item with the hash is returned.
        // An empty object means the hash is not in history.
        const QJsonArray items = result("fetch_history", {{"direction", "all"}, {"status", "all"}, {"search", ""}})
                                     .value("items")
                                     .toArray();
        for (const QJsonValue& item : items) {
            if (item.toObject().value("hash").toString() == hash)
                return item.toObject();
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        node = std::make_unique<LocalNode>();
        QVERIFY(node->listen());
        // The contracts row falls back to this price: 21000 gas at 5 is 105000.
        node->chain()->setMinGasPrice(5);
        backend = std::make_unique<VelmoraWalletBackend>();
        // The files are e2e-1.json, e2e-2.json and so on, one per test run in this process.
        const QString walletFile = QDir(TestEnvironment::dataDir()).filePath(QStringLiteral("e2e-%1.json").arg(++round));
        backend->setWalletFile(walletFile);
        backend->setRpcUrl(node->url());
        // The store must be set up before a wallet can be created in it.
        QCOMPARE(call("init_store", {}).value("ok"), QJsonValue(true));
        sender = result("create_wallet", {{"label", "sender"}, {"algorithm", "ml_dsa_65"}})
                     .value("wallet").toObject().value("address").toString();
        QVERIFY(sender.startsWith("velm1"));
        // 10 VLM covers the transfers here but not the 100 VLM of nodeRefusalReachesTheCaller.
        node->setBalance(sender, 10 * Vlm);
    }
    void cleanup()
    {
        // The backend is dropped before the node it talks to.
        backend.reset();
        node.reset();
    }

    // The two request forms the screens send, and the transaction the node gets.
    void requestForms_data()
    {
        // The fee is the gas limit times the max fee: 21000 × 7 = 147000 and 21000 × 1 = 21000.
        // The payload loses "0x" and is lowercased, so "0xAB01" becomes "ab01". The nonce is 0
        // when none is given.
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QJsonObject>("expectedTransaction"); // without "from"
        QTest::newRow("send tab")
            << QJsonObject{{"to_address", Recipient}, {"amount", "1.500000000"}, {"gas_limit", 21000},
                           {"max_fee", 7}}
            << QJsonObject{{"to", Recipient}, {"amount", 1500000000}, {"fee", 147000}, {"nonce", 0}};
        // An explicit nonce of 4 is kept, though the sender has sent nothing yet.
        QTest::newRow("send tab with nonce and payload")
            << QJsonObject{{"to_address", Recipient}, {"amount", "0.000000001"}, {"gas_limit", 21000},
                           {"max_fee", 1}, {"nonce", 4}, {"data_hex", "0xAB01"}}
            << QJsonObject{{"to", Recipient}, {"amount", 1}, {"fee", 21000}, {"nonce", 4}, {"data", "ab01"}};
        // No gas limit and no max fee: 21000 at the node's minimum price.
        QTest::newRow("contracts raw write")
            << QJsonObject{{"to_address", Recipient}, {"amount", "0.000000000"}, {"chain_id", 1},
                           {"data_hex", "0xc0ffee"}}
            << QJsonObject{{"to", Recipient}, {"amount", 0}, {"fee", 105000}, {"nonce", 0}, {"data", "c0ffee"}};
    }
    void requestForms()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QJsonObject, expectedTransaction);
        // The sender is known only after init, so it is added to both sides here.
        request.insert("from_address", sender);
        expectedTransaction.insert("from", sender);
        const QJsonObject sent = result("send_transaction", request);
        // raw_transaction is the hex of the JSON bytes the node received. Decoded and parsed, it
        // is compared key by key.
        const QByteArray raw = QByteArray::fromHex(sent.value("raw_transaction").toString().toLatin1());
        QCOMPARE(QJsonDocument::fromJson(raw).object(), expectedTransaction);
        // The hash is "0x" followed by the SHA-256 hex of those same raw bytes.
        const QString hash = "0x" + QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex());
        QCOMPARE(sent.value("tx_hash").toString(), hash);
        QCOMPARE(sent.value("mempool_admitted"), QJsonValue(true));
        QCOMPARE(sent.value("wallet_record_status").toString(), QStringLiteral("mempool_accepted"));
        // Each request is one raw send to the node.
        QCOMPARE(node->requestCount("tx.sendRawTransaction"), 1);
        QCOMPARE(node->chain()->balance(sender), 10 * Vlm); // pending, not yet moved
    }

    void historyFollowsTheTransferToFinal()
    {
        // The max fee of 5 gives a fee of 21000 × 5 = 105000 units, which history shows as
        // 0.000105000.
        const QString hash = result("send_transaction", {{"from_address", sender}, {"to_address", Recipient},
                                                         {"amount", "2.000000000"}, {"gas_limit", 21000},
                                                         {"max_fee", 5}})
                                 .value("tx_hash").toString();
        QVERIFY(hash.startsWith("0x"));
        QJsonObject item = historyItem(hash);
        QCOMPARE(item.value("status").toString(), QStringLiteral("pending"));
        QCOMPARE(item.value("direction").toString(), QStringLiteral("outgoing"));
        QCOMPARE(item.value("amount").toString(), QStringLiteral("2.000000000"));
        QCOMPARE(item.value("fee").toString(), QStringLiteral("0.000105000"));
        QCOMPARE(item.value("counterparty").toString(), Recipient);
        QVERIFY(item.value("block_height").isNull());

        // One block confirms it. The recipient gains 2 VLM and the sender loses 2 VLM plus the
        // 105000-unit fee.
        node->advanceBlocks(1);
        item = historyItem(hash);
        QCOMPARE(item.value("status").toString(), QStringLiteral("confirmed"));
        QVERIFY(item.value("block_height").toInteger() > 0);
        QCOMPARE(node->chain()->balance(Recipient), 2 * Vlm);
        QCOMPARE(node->chain()->balance(sender), 8 * Vlm - 105000);

        // After ten more blocks, history reads "SUCCESS" and the details report finality with at
        // least 10 confirmations.
        node->advanceBlocks(10);
        QCOMPARE(historyItem(hash).value("status").toString(), QStringLiteral("SUCCESS"));
        const QJsonObject details = result("transaction_details", {{"tx_hash", hash}});
        QCOMPARE(details.value("finalized"), QJsonValue(true));
        QCOMPARE(details.value("from").toString(), sender);
        QVERIFY(details.value("confirmations").toInteger() >= 10);
    }

    void nodeRefusalReachesTheCaller()
    {
        // 100 VLM exceeds the 10 VLM balance. call() is used here, not result(), because the
        // failure answer itself is checked.
        const QJsonObject answer = call("send_transaction", {{"from_address", sender}, {"to_address", Recipient},
                                                             {"amount", "100.000000000"}, {"gas_limit", 21000},
                                                             {"max_fee", 5}});
        QCOMPARE(answer.value("ok"), QJsonValue(false));
        QVERIFY2(answer.value("error").toObject().value("message").toString().contains("insufficient balance"),
                 qPrintable(QJsonDocument(answer).toJson()));
        // A refused send leaves no history item. fetch_history is called here with no filters.
        QVERIFY(result("fetch_history", {}).value("items").toArray().isEmpty());
    }

    void consecutiveSendsTakeTheNextNonce()
    {
        const QJsonObject request{{"from_address", sender}, {"to_address", Recipient}, {"amount", "1.000000000"},
                                  {"gas_limit", 21000}, {"max_fee", 5}};
        // The same request is sent twice, and it must get nonces 0 and 1 and two distinct hashes.
        // After one block both are in, so the recipient holds 2 VLM.
        const QJsonObject first = result("send_transaction", request);
        const QJsonObject second = result("send_transaction", request);
        QCOMPARE(first.value("nonce").toInt(), 0);
        QCOMPARE(second.value("nonce").toInt(), 1);
        QVERIFY(first.value("tx_hash") != second.value("tx_hash"));
        node->advanceBlocks(1);
        QCOMPARE(node->chain()->balance(Recipient), 2 * Vlm);
    }
};

VELMORA_TEST_GUILESS_MAIN(RuntimeLocalNodeTest)
#include "RuntimeLocalNodeTest.moc"
