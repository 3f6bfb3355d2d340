#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include "TestEnvironment.h"

#include <QNetworkReply>
#include <QTest>
#include <QTimer>

// Synchronous calls are made from inside slots (poll passes, the fee lookup),
// where deferred deletions only run once the slot returns. A pass over many
// transactions must not leave a network reply alive per call: each one left
// makes every later request slower.
class RpcSyncReleaseTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void syncCallsLeaveNoReplyBehind_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("answered") << false;
        QTest::newRow("HTTP failure") << true;
    }
    void syncCallsLeaveNoReplyBehind()
    {
        QFETCH(bool, fails);
        LocalNode node;
        QVERIFY(node.listen());
        if (fails)
            node.setHttpStatus(QString(), 500, QByteArrayLiteral("Internal Server Error"));
        VelmoraRpcClient client;
        client.setEndpoint(node.url());
        client.setRetryPolicy(0, 0);

        int alive = -1;
        int answered = 0;
        // Inside a running event loop, like a timer-driven poll pass.
        QTimer::singleShot(0, this, [&] {
            for (int i = 0; i < 5; ++i)
                answered += client.rpcCallSync(QStringLiteral("chain.getChainId"), QJsonArray()).toInt() == 1;
            alive = int(client.findChildren<QNetworkReply*>().size() + client.findChildren<RpcReply*>().size());
        });
        QTRY_VERIFY(alive >= 0);
        QCOMPARE(answered, fails ? 0 : 5);
        QCOMPARE(alive, 0);
    }
};

VELMORA_TEST_GUILESS_MAIN(RpcSyncReleaseTest)
#include "RpcSyncReleaseTest.moc"
