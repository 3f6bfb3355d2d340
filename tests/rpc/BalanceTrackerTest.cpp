/*
 * Exercises BalanceTracker against an in-process LocalNode reached through a VelmoraRpcClient,
 * with a fresh node, client and tracker for each test. Tests set what the node answers (balances,
 * raw bodies, HTTP statuses, JSON-RPC errors, held or trickled replies), then call startTracking,
 * refresh or the pollBalances slot. They wait with settled() until the client holds no RpcReply
 * children. Only then do they compare the node's request log, the tracker's stored Balance entries
 * and the balanceUpdated, error and syncStatusChanged signals.
 */
#include "rpc/BalanceTracker.h"
#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <limits>

class BalanceTrackerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void startTrackingPollsAtOnce();
    void storesWhatTheNodeSays_data();
    void storesWhatTheNodeSays();
    void failuresKeepTheStoredAmount_data();
    void failuresKeepTheStoredAmount();
    void errorTextsAreCut_data();
    void errorTextsAreCut();
    void sameAmountEmitsOnce();
    void unknownAddressGivesDefault();
    void syncTransitions();
    void retrackingKeepsDroppedBalances();
    void refreshOnlyWhileTracking();
    void balanceTravelsQueued();
    void oneRequestPerAddressInFlight();
    void refreshWhileARequestIsOutAsksOnceMore_data();
    void refreshWhileARequestIsOutAsksOnceMore();
    void tricklingNodeEndsByTheTimeout();

private:
    // Every reply handled and released.
    bool settled()
    {
        // Returns false after 10 s if any reply object is still a child of the client, so a
        // QVERIFY on it fails instead of hanging.
        return QTest::qWaitFor([this] { return client->findChildren<RpcReply*>().isEmpty(); }, 10000);
    }
    // Lists the address of each state.getBalance request in the order the node saw them.
    QStringList balanceRequests() const
    {
        QStringList addresses;
        for (const LocalNode::Request& request : node->requests()) {
            if (request.method == QLatin1String("state.getBalance")) {
                addresses << request.params.toArray().at(0).toString();
                // The extra "<not latest>" entry means every comparison against a plain address
                // list also checks that each request asked for the latest state.
                if (request.params.toArray().at(1).toString() != QLatin1String("latest"))
                    addresses << QStringLiteral("<not latest>");
            }
        }
        return addresses;
    }

    // All three are created in init and deleted in cleanup, so no state carries over between test
    // functions or data rows.
    LocalNode* node = nullptr;
    VelmoraRpcClient* client = nullptr;
    BalanceTracker* tracker = nullptr;
};

void BalanceTrackerTest::init()
{
    node = new LocalNode;
    QVERIFY(node->listen());
    client = new VelmoraRpcClient;
    client->setEndpoint(node->url());
    client->setRetryPolicy(0, 0);
    tracker = new BalanceTracker(client);
    // Polls are driven by the test, never by the clock.
    tracker->setPollingInterval(24 * 3600 * 1000);
}

void BalanceTrackerTest::cleanup()
{
    // Deleted in the reverse of construction; the tracker goes before the client it was built on.
    delete tracker;
    delete client;
    delete node;
}

void BalanceTrackerTest::startTrackingPollsAtOnce()
{
    // velm1b gets no balance here, so its answer is 0, the same as its fresh entry.
    node->setBalance("velm1a", 5);
    QSignalSpy updated(tracker, &BalanceTracker::balanceUpdated);
    tracker->startTracking({"velm1a", "velm1b"});
    // Entries exist before any answer.
    QCOMPARE(tracker->getBalances().keys(), QStringList({"velm1a", "velm1b"}));
    QCOMPARE(tracker->getBalance("velm1b").address, QStringLiteral("velm1b"));
    QVERIFY(settled());
    // One poll round sends one sync.getStatus plus one state.getBalance per tracked address.
    QCOMPARE(node->requestCount("sync.getStatus"), 1);
    QCOMPARE(balanceRequests(), QStringList({"velm1a", "velm1b"}));
    // b stays 0: silent; a changed.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(updated.at(0).at(0).toString(), QStringLiteral("velm1a"));
    const Balance balance = updated.at(0).at(1).value<Balance>();
    QCOMPARE(balance.amount, quint64(5));
    QCOMPARE(balance.address, QStringLiteral("velm1a"));
    QCOMPARE(balance.asset, QStringLiteral("VLM"));
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(5));
}

void BalanceTrackerTest::storesWhatTheNodeSays_data()
{
    // Each row gives a raw body for state.getBalance and the amount stored after it; `kept` (777)
    // means the answer was rejected and the earlier amount stays.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<quint64>("expected");

    const quint64 kept = 777;
    const quint64 max = std::numeric_limits<quint64>::max();
    // Blanks around a lower-case hex string are accepted: " 0x1f " gives 31.
    QTest::newRow("hex with blanks") << QByteArray(R"({"result":" 0x1f "})") << quint64(31);
    // Only a lower-case "0x" prefix is read as hex.
    QTest::newRow("upper-case X") << QByteArray(R"({"result":"0X1f"})") << kept;
    QTest::newRow("decimal") << QByteArray(R"({"result":"100"})") << quint64(100);
    QTest::newRow("largest decimal") << QByteArray(R"({"result":"18446744073709551615"})") << max;
    QTest::newRow("decimal beyond 64 bits") << QByteArray(R"({"result":"18446744073709551616"})") << kept;
    QTest::newRow("hex beyond 64 bits") << QByteArray(R"({"result":"0x10000000000000000"})") << kept;
    QTest::newRow("bare prefix") << QByteArray(R"({"result":"0x"})") << kept;
    QTest::newRow("double prefix") << QByteArray(R"({"result":"0x0x1f"})") << kept;
    QTest::newRow("signed text") << QByteArray(R"({"result":"+5"})") << kept;
    QTest::newRow("negative text") << QByteArray(R"({"result":"-5"})") << kept;
    QTest::newRow("decimal point text") << QByteArray(R"({"result":"1.5"})") << kept;
    QTest::newRow("empty text") << QByteArray(R"({"result":""})") << kept;
    QTest::newRow("number") << QByteArray(R"({"result":123})") << quint64(123);
    // JSON numbers are truncated toward zero: 2.7 stores 2.
    QTest::newRow("fraction truncated") << QByteArray(R"({"result":2.7})") << quint64(2);
    QTest::newRow("negative number") << QByteArray(R"({"result":-5})") << quint64(0);
    // A number beyond the unsigned 64-bit range stands for no balance; a
    // negative one, however large, for 0.
    QTest::newRow("1e300 stores nothing") << QByteArray(R"({"result":1e300})") << kept;
    QTest::newRow("1e30 stores nothing") << QByteArray(R"({"result":1e30})") << kept;
    QTest::newRow("2^64 stores nothing") << QByteArray(R"({"result":18446744073709551616})") << kept;
    // Written as a number, 2^64 - 1 is read as the nearest double, 2^64.
    QTest::newRow("2^64 - 1 as a number stores nothing") << QByteArray(R"({"result":18446744073709551615})") << kept;
    // 18446744073709549568 is 2^64 - 2048, exactly representable as a double, so it is stored
    // unchanged.
    QTest::newRow("largest double below 2^64")
        << QByteArray(R"({"result":18446744073709549568})") << quint64(18446744073709549568ULL);
    QTest::newRow("2^63") << QByteArray(R"({"result":9223372036854775808})") << quint64(9223372036854775808ULL);
    QTest::newRow("huge negative gives 0") << QByteArray(R"({"result":-1e300})") << quint64(0);
    QTest::newRow("null") << QByteArray(R"({"result":null})") << kept;
    QTest::newRow("bool") << QByteArray(R"({"result":true})") << kept;
    QTest::newRow("object") << QByteArray(R"({"result":{"amount":5}})") << kept;
    QTest::newRow("array") << QByteArray(R"({"result":[5]})") << kept;
    QTest::newRow("no result") << QByteArray(R"({"id":1})") << kept;
}

void BalanceTrackerTest::storesWhatTheNodeSays()
{
    QFETCH(QByteArray, body);
    QFETCH(quint64, expected);
    // Seeds 777 first, so a rejected answer shows up as 777 remaining rather than as the default
    // 0.
    node->setResult("state.getBalance", "777", 1);
    tracker->startTracking({"velm1a"});
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(777));

    node->setRawBody("state.getBalance", body);
    QSignalSpy updated(tracker, &BalanceTracker::balanceUpdated);
    QSignalSpy errors(tracker, &BalanceTracker::error);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, expected);
    // balanceUpdated fires only on a change; no row's accepted value equals 777, so expected ==
    // 777 means rejected and silent.
    QCOMPARE(updated.count(), expected == 777 ? 0 : 1);
    // A result that cannot be read is dropped without an error signal.
    QCOMPARE(errors.count(), 0);
}

void BalanceTrackerTest::failuresKeepTheStoredAmount_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");

    // A null `error` column means no error signal is expected. The empty-but-not-null "" in the
    // "error null" row expects one signal whose text is empty.
    QTest::newRow("transport")
        << 503 << QByteArray()
        << "Failed to fetch balance: Hosted RPC unavailable (HTTP 503 Service Unavailable).";
    QTest::newRow("json-rpc error") << 200
                                    << QByteArray(
                                           R"({"error":{"code":-32000,"message":"state unavailable"}})")
                                    << "state unavailable";
    // An "error" member counts as an error even when it is null and a result is present.
    QTest::newRow("error null still an error") << 200 << QByteArray(R"({"error":null,"result":"5"})") << "";
    QTest::newRow("not an object") << 200 << QByteArray(R"(["5"])") << QString();
    QTest::newRow("not json") << 200 << QByteArray("five") << QString();
}

void BalanceTrackerTest::failuresKeepTheStoredAmount()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    node->setBalance("velm1a", 40);
    tracker->startTracking({"velm1a"});
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(40));

    if (status != 200)
        node->setHttpStatus("state.getBalance", status, "Service Unavailable");
    else
        node->setRawBody("state.getBalance", body);
    QSignalSpy errors(tracker, &BalanceTracker::error);
    QSignalSpy updated(tracker, &BalanceTracker::balanceUpdated);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(40));
    QCOMPARE(updated.count(), 0);
    // isNull rather than isEmpty, so the "error null" row, with "" as its text, still expects one
    // signal.
    const bool signalled = !error.isNull();
    QCOMPARE(errors.count(), signalled ? 1 : 0);
    if (signalled)
        QCOMPARE(errors.at(0).at(0).toString(), error);
}

void BalanceTrackerTest::errorTextsAreCut_data()
{
    QTest::addColumn<QByteArray>("reason"); // of an HTTP 503; empty for a JSON-RPC error
    QTest::addColumn<QString>("message");   // the node's JSON-RPC error message
    QTest::addColumn<QString>("full");      // the text before the cut

    // One byte per character in UTF-8, so the cut falls at a character boundary.
    const QString huge(1024 * 1024, QLatin1Char('m'));
    QTest::newRow("JSON-RPC error of 1 MiB") << QByteArray() << huge << huge;
    // U+00E9 takes two bytes in UTF-8, so 300000 of them are 600000 bytes, and the kept part must
    // stop on an even byte count.
    QTest::newRow("JSON-RPC error of two-byte characters")
        << QByteArray() << QString(300000, QChar(0x00e9)) << QString(300000, QChar(0x00e9));
    // 6000 bytes of reason alone already exceed 4 KiB, so the composed transport message must be
    // cut too.
    const QByteArray reason(6000, 'r');
    QTest::newRow("transport failure with a long reason")
        << reason << QString()
        << QStringLiteral("Failed to fetch balance: Hosted RPC unavailable (HTTP 503 %1).").arg(QString::fromLatin1(reason));
}

// What the tracker emits reaches the status line and message boxes: a node's
// text of any length arrives cut to 4 KiB of UTF-8, composite texts whole.
void BalanceTrackerTest::errorTextsAreCut()
{
    QFETCH(QByteArray, reason);
    QFETCH(QString, message);
    QFETCH(QString, full);
    node->setBalance("velm1a", 40);
    tracker->startTracking({"velm1a"});
    QVERIFY(settled());

    if (!reason.isEmpty())
        node->setHttpStatus("state.getBalance", 503, reason);
    else
        node->setError("state.getBalance", -32000, message);
    QSignalSpy errors(tracker, &BalanceTracker::error);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(40));
    QCOMPARE(errors.count(), 1);
    const QString shown = errors.at(0).at(0).toString();
    const QString marker = QStringLiteral("\n[cut at 4 KiB]");
    // The marker is 15 bytes, leaving 4081 for the text. With two-byte characters only 4080 fit
    // (2040 characters), giving 4095 bytes in all, which is why 4095 is allowed as well as 4096.
    QVERIFY2(shown.toUtf8().size() <= 4096, qPrintable(QString::number(shown.toUtf8().size())));
    QVERIFY2(shown.toUtf8().size() > 4096 - 2, qPrintable(QString::number(shown.toUtf8().size())));
    QVERIFY(shown.endsWith(marker));
    // What precedes the marker must be a prefix of the uncut text.
    QVERIFY(full.startsWith(shown.chopped(marker.size())));
}

void BalanceTrackerTest::sameAmountEmitsOnce()
{
    node->setBalance("velm1a", 9);
    QSignalSpy updated(tracker, &BalanceTracker::balanceUpdated);
    tracker->startTracking({"velm1a"});
    QVERIFY(settled());
    tracker->refresh();
    QVERIFY(settled());
    tracker->refresh();
    QVERIFY(settled());
    // Three requests: one from startTracking and one per refresh, but only the first changes the
    // amount (0 to 9).
    QCOMPARE(node->requestCount("state.getBalance"), 3);
    QCOMPARE(updated.count(), 1);
    node->setBalance("velm1a", 10);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(updated.count(), 2);
    QCOMPARE(updated.at(1).at(1).value<Balance>().amount, quint64(10));
}

void BalanceTrackerTest::unknownAddressGivesDefault()
{
    // Asking for an address never tracked returns a default Balance, not an entry for that
    // address.
    const Balance balance = tracker->getBalance("velm1never");
    QCOMPARE(balance.amount, quint64(0));
    QCOMPARE(balance.asset, QStringLiteral("VLM"));
    QVERIFY(balance.address.isEmpty());
    QCOMPARE(balance.syncing, false);
    // The lookup adds nothing to the stored balances.
    QVERIFY(tracker->getBalances().isEmpty());
}

void BalanceTrackerTest::syncTransitions()
{
    node->setBalance("velm1a", 3);
    QSignalSpy changed(tracker, &BalanceTracker::syncStatusChanged);
    tracker->startTracking({"velm1a", "velm1b"});
    QVERIFY(settled());
    QCOMPARE(changed.count(), 0);

    // Any object as the sync status counts as syncing, whatever its members.
    node->setSyncStatus(QJsonObject{{"anything", "at all"}});
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    for (const Balance& balance : tracker->getBalances())
        QVERIFY2(balance.syncing, qPrintable(balance.address));

    // true also counts as syncing, so nothing changes and no signal is sent.
    node->setSyncStatus(true);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(changed.count(), 1);

    // An error answer counts as not syncing.
    node->setError("sync.getStatus", -32000, "busy", 1);
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    for (const Balance& balance : tracker->getBalances())
        QVERIFY(!balance.syncing);

    // Even an empty object counts as syncing, taking the state back to true.
    node->setSyncStatus(QJsonObject());
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(changed.count(), 3);
    // A transport failure changes nothing.
    node->setHttpStatus("sync.getStatus", 503, "Service Unavailable");
    tracker->refresh();
    QVERIFY(settled());
    QCOMPARE(changed.count(), 3);
    QVERIFY(tracker->getBalance("velm1a").syncing);
}

void BalanceTrackerTest::retrackingKeepsDroppedBalances()
{
    node->setBalance("velm1a", 1);
    node->setBalance("velm1b", 2);
    tracker->startTracking({"velm1a", "velm1b"});
    QVERIFY(settled());
    // Clears the log so the check below sees only requests made after retracking.
    node->clearRequests();
    tracker->startTracking({"velm1b"});
    QVERIFY(settled());
    tracker->refresh();
    QVERIFY(settled());
    // One velm1b request from startTracking polling at once, one from refresh, and none for the
    // dropped velm1a.
    QCOMPARE(balanceRequests(), QStringList({"velm1b", "velm1b"}));
    // Dropping an address stops its polling but keeps its last stored balance.
    QCOMPARE(tracker->getBalances().size(), 2);
    QCOMPARE(tracker->getBalances().value("velm1a").amount, quint64(1));
    QCOMPARE(tracker->getBalance("velm1b").amount, quint64(2));
}

void BalanceTrackerTest::refreshOnlyWhileTracking()
{
    // Refresh before any tracking sends nothing; the 50 ms wait gives a stray request time to
    // reach the node.
    tracker->refresh();
    QTest::qWait(50);
    QCOMPARE(node->requestCount(), 0);

    tracker->startTracking({"velm1a"});
    QVERIFY(settled());
    // One sync.getStatus and one state.getBalance for the single address.
    QCOMPARE(node->requestCount(), 2);
    // Replies of requests already sent still count after stopping.
    node->setBalance("velm1a", 8);
    // The refresh's request is already out when tracking stops, and its answer is still stored.
    tracker->refresh();
    tracker->stopTracking();
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(8));
    const int before = node->requestCount();
    tracker->refresh();
    QTest::qWait(50);
    QCOMPARE(node->requestCount(), before);
}

void BalanceTrackerTest::balanceTravelsQueued()
{
    node->setBalance("velm1a", 6);
    Balance received;
    // A queued connection copies the arguments into an event, so this checks that a Balance
    // arrives intact through queued delivery.
    connect(
        tracker, &BalanceTracker::balanceUpdated, this,
        [&received](const QString&, const Balance& balance) { received = balance; }, Qt::QueuedConnection);
    tracker->startTracking({"velm1a"});
    QTRY_COMPARE(received.amount, quint64(6));
    QCOMPARE(received.address, QStringLiteral("velm1a"));
}

// A node that holds every answer: later rounds ask only for what has
// answered, so requests never pile up behind a slow node.
void BalanceTrackerTest::oneRequestPerAddressInFlight()
{
    node->setBalance("velm1a", 3);
    node->setBalance("velm1b", 4);
    // An empty method name makes the node hold answers to every method.
    node->setHolding(QString(), true);
    tracker->startTracking({"velm1a", "velm1b"});
    // Three held: the sync status and one balance per address.
    QTRY_COMPARE(node->heldCount(), 3);
    for (int round = 0; round < 5; ++round)
        QMetaObject::invokeMethod(tracker, "pollBalances", Qt::DirectConnection);
    // Every request sent is a reply object of the client, made at once.
    QCOMPARE(client->findChildren<RpcReply*>().size(), 3);
    QCOMPARE(node->heldCount(), 3);
    QCOMPARE(balanceRequests(), QStringList({"velm1a", "velm1b"}));
    // The sync status is not asked again while its first request is out either.
    QCOMPARE(node->requestCount("sync.getStatus"), 1);

    // Once the answers are in, the next round asks again.
    node->setHolding(QString(), false);
    node->releaseHeld();
    QVERIFY(settled());
    tracker->refresh();
    QVERIFY(settled());
    // With nothing out, the refresh asks both addresses again.
    QCOMPARE(balanceRequests(), QStringList({"velm1a", "velm1b", "velm1a", "velm1b"}));
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(3));
    QCOMPARE(tracker->getBalance("velm1b").amount, quint64(4));
}

void BalanceTrackerTest::refreshWhileARequestIsOutAsksOnceMore_data()
{
    QTest::addColumn<QString>("when"); // when the refresh comes
    QTest::addColumn<bool>("askedAgain");
    QTest::newRow("while tracking") << "tracking" << true;
    QTest::newRow("tracking stopped before the answer") << "stopped" << false;
    // As the wallet engine's refresh does: start tracking, then refresh.
    QTest::newRow("in the turn that sent the request") << "same turn" << false;
}

// An explicit refresh is not lost to an older request still out: the address
// is asked once more as soon as that answer lands, with never two requests
// for it in flight. A timer poll that finds the request out asks nothing.
void BalanceTrackerTest::refreshWhileARequestIsOutAsksOnceMore()
{
    QFETCH(QString, when);
    QFETCH(bool, askedAgain);
    node->setBalance("velm1a", 3);
    // Only balance requests are held; the sync status answers at once.
    node->setHolding("state.getBalance", true);
    tracker->startTracking({"velm1a"});
    // This refresh runs before the event loop turns, right after startTracking sent its request.
    if (when == QLatin1String("same turn"))
        tracker->refresh();
    QTRY_COMPARE(node->heldCount(), 1);
    node->setBalance("velm1a", 5);
    // A timer poll while the request is out adds nothing and leaves no pending ask.
    QMetaObject::invokeMethod(tracker, "pollBalances", Qt::DirectConnection);
    if (when != QLatin1String("same turn")) {
        // Two refreshes while one request is out still lead to only one more request.
        tracker->refresh();
        tracker->refresh();
    }
    QCOMPARE(balanceRequests(), QStringList({"velm1a"}));
    if (when == QLatin1String("stopped"))
        tracker->stopTracking();

    node->releaseHeld();
    if (!askedAgain) {
        QVERIFY(settled());
        QCOMPARE(balanceRequests(), QStringList({"velm1a"}));
        // The held answer was made when the node still had 3, before setBalance(5).
        QCOMPARE(tracker->getBalance("velm1a").amount, quint64(3));
        return;
    }
    // The second request goes out once the first answer lands, and is held in its turn.
    QTRY_COMPARE(node->heldCount(), 1);
    QCOMPARE(balanceRequests(), QStringList({"velm1a", "velm1a"}));
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(3));

    node->setHolding("state.getBalance", false);
    node->releaseHeld();
    QVERIFY(settled());
    QCOMPARE(balanceRequests(), QStringList({"velm1a", "velm1a"}));
    // Only the second answer carries the new balance of 5, and no third request follows.
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(5));
}

// A node that trickles its answer a byte at a time cannot hold a balance
// request past the client's time-out: the tracker reports the failure.
void BalanceTrackerTest::tricklingNodeEndsByTheTimeout()
{
    node->setBalance("velm1a", 3);
    tracker->startTracking({"velm1a"});
    QVERIFY(settled());
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(3));

    node->setBalance("velm1a", 4);
    node->setTrickling("state.getBalance", 20);
    // With 300 ms per request, a slowly trickled reply must end in a time-out error.
    client->setTimeoutMs(300);
    QSignalSpy errors(tracker, &BalanceTracker::error);
    tracker->refresh();
    // Up to 15 s for the failure to surface, well beyond the 300 ms the client allows.
    QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 15000);
    QCOMPARE(errors.at(0).at(0).toString(),
             QStringLiteral("Failed to fetch balance: Hosted RPC request timed out."));
    QVERIFY(settled());
    // The time-out keeps the stored 3 even though the node now holds 4.
    QCOMPARE(tracker->getBalance("velm1a").amount, quint64(3));
}

VELMORA_TEST_GUILESS_MAIN(BalanceTrackerTest)
#include "BalanceTrackerTest.moc"
