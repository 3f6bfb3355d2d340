/*
 * Starts the localnet program as a child process and checks it from outside over plain sockets. It
 * covers the JSON-RPC endpoint, the pool HTTP API, block finality on demand, answer latency and
 * the refusal of bad options. Each test function gets a fresh QProcess from init(), start()
 * launches it and learns both ports from what it prints, and cleanup() kills whatever still runs.
 * Requests go through plainCall, which opens one connection per call, so no state is kept between
 * calls except in the node itself.
 */
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

namespace {

// One request the simplest way: HTTP/1.0, answer read until the node closes.
QJsonObject plainCall(quint16 port, const QString& method, const QJsonArray& params = {})
{
    // The request carries id 1, which answersChainId checks comes back unchanged.
    const QByteArray body =
        QJsonDocument(QJsonObject{{"id", 1}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}})
            .toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A failed connect, a non-200 answer or a body that is not a JSON object all yield an empty
    // object, so callers' value() lookups read as null, 0 or empty and their comparisons fail
    // instead of crashing.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("POST /rpc HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    // With HTTP/1.0 the node ends the answer by closing, so reading goes on until the socket
    // leaves ConnectedState or 5 s pass with nothing new; the final readAll picks up bytes that
    // arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    // Only an HTTP/1.1 200 status line is accepted, even though the request was sent as HTTP/1.0.
    if (!answer.startsWith("HTTP/1.1 200"))
        return {};
    // The body starts four bytes past the first blank line.
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

QString rawTransfer(const QString& from, const QString& to, qint64 amount, qint64 fee)
{
    // The nonce is fixed at 0; the node takes the transaction as the compact JSON encoded in
    // lowercase hex.
    const QJsonObject tx{{"from", from}, {"to", to}, {"amount", amount}, {"fee", fee}, {"nonce", 0}};
    return QString::fromLatin1(QJsonDocument(tx).toJson(QJsonDocument::Compact).toHex());
}

} // namespace

class LocalnetProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void answersChainId();
    void servesThePool();
    void transferReachesFinality();
    void answersAfterItsLatency();
    void refusesBadOptions_data();
    void refusesBadOptions();

private:
    bool start(const QStringList& arguments);
    // Created in init and deleted in cleanup, one per test function.
    QProcess* program = nullptr;
    // Both ports are filled in by start() from the program's output.
    quint16 port = 0;
    quint16 poolPort = 0;
};

void LocalnetProgramTest::init()
{
    // A new process per test function keeps one run's output and state out of the next.
    program = new QProcess;
    port = 0;
}

void LocalnetProgramTest::cleanup()
{
    // kill() and then a bounded wait, so the process is reaped before its QProcess is deleted.
    if (program->state() != QProcess::NotRunning) {
        program->kill();
        program->waitForFinished(5000);
    }
    delete program;
}

bool LocalnetProgramTest::start(const QStringList& arguments)
{
    // Separate channels keep stderr out of the stdout text the regexes scan.
    program->setProcessChannelMode(QProcess::SeparateChannels);
    program->start(QStringLiteral(LOCALNET_PROGRAM), arguments);
    if (!program->waitForStarted(5000))
        return false;
    // With port 0 the system picks free ports, so the real ones are known only from these lines;
    // the trailing "/rpc" and the whitespace make sure the digits are complete before they are
    // read.
    const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)/rpc"));
    const QRegularExpression poolListening(QStringLiteral("pool listening on http://127\\.0\\.0\\.1:(\\d+)\\s"));
    QByteArray out;
    // Output may arrive in pieces and in either order, so the whole accumulated text is matched
    // again after each read; success needs both lines, and 10 s of silence or the program exiting
    // returns false.
    while (program->waitForReadyRead(10000)) {
        out += program->readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out));
        const QRegularExpressionMatch poolMatch = poolListening.match(QString::fromUtf8(out));
        if (match.hasMatch() && poolMatch.hasMatch()) {
            port = quint16(match.captured(1).toUInt());
            poolPort = quint16(poolMatch.captured(1).toUInt());
            return true;
        }
    }
    return false;
}

void LocalnetProgramTest::answersChainId()
{
    QVERIFY(start({"--port", "0", "--pool-port", "0"}));
    const QJsonObject reply = plainCall(port, "chain.getChainId");
    QCOMPARE(reply.value("result").toInt(), 1);
    QCOMPARE(reply.value("id").toInt(), 1);
}

void LocalnetProgramTest::servesThePool()
{
    QVERIFY(start({"--port", "0", "--pool-port", "0"}));
    // The pool must have bound a port of its own, distinct from the RPC port.
    QVERIFY(poolPort != 0 && poolPort != port);
    // The same read-until-close scheme as plainCall, but a GET on the pool port with a miner's
    // User-Agent line.
    auto get = [this](const QByteArray& path) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, poolPort);
        if (!socket.waitForConnected(5000))
            return QJsonObject();
        socket.write("GET " + path + " HTTP/1.0\r\nUser-Agent: VelmoraMiner/1.0\r\n\r\n");
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        answer += socket.readAll();
        if (!answer.startsWith("HTTP/1.1 200"))
            return QJsonObject();
        return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    };
    const QJsonObject status = get("/api/mining/status");
    QVERIFY(status.value("pool_hashrate").toDouble() > 0);
    QVERIFY(status.value("health").toObject().value("accounting").toObject().contains("accepted_shares"));
    QVERIFY(!get("/api/miners").value("items").toArray().isEmpty());
    QVERIFY(get("/api/uvo/stats").contains("jobs_verified"));
    QCOMPARE(get("/api/uvo/pool/list").value("pools").toArray().first().toObject().value("pool_id").toString(),
             QStringLiteral("uvo-local-1"));
    // An unknown path must give an empty object, through a non-200 status or a body that is not a
    // JSON object.
    QVERIFY(get("/api/unknown").isEmpty());
}

void LocalnetProgramTest::transferReachesFinality()
{
    // Blocks only on request, so the test decides when the chain moves.
    QVERIFY(start({"--port", "0", "--pool-port", "0", "--block-interval-ms", "0"}));
    // Addresses not touched yet read this balance, 10^12 base units; the payee's expected balance
    // below starts from it too.
    const quint64 start = 1000ULL * 1000000000ULL;
    QCOMPARE(plainCall(port, "state.getBalance", {"velm1fresh", "latest"}).value("result").toString(),
             QString::number(start));

    const QString hash =
        plainCall(port, "tx.sendRawTransaction", {rawTransfer("velm1fresh", "velm1payee", 1500000000, 42000)})
            .value("result")
            .toString();
    // The send returns a hex hash, and before any block the transaction is pending.
    QVERIFY(hash.startsWith("0x"));
    QCOMPARE(plainCall(port, "tx.getStatus", {hash}).value("result").toObject().value("status").toString(),
             QStringLiteral("pending"));
    QCOMPARE(
        plainCall(port, "localnet.advanceBlocks", {1}).value("result").toObject().value("height").toInt(), 1);
    QCOMPARE(plainCall(port, "tx.getStatus", {hash}).value("result").toObject().value("status").toString(),
             QStringLiteral("confirmed"));
    // Nine more blocks bring the head to 10; confirmations count the including block, 10 − 1 + 1 =
    // 10, and at that depth the status reads finalized.
    plainCall(port, "localnet.advanceBlocks", {9});
    const QJsonObject status = plainCall(port, "tx.getStatus", {hash}).value("result").toObject();
    QCOMPARE(status.value("status").toString(), QStringLiteral("finalized"));
    QCOMPARE(status.value("confirmations").toInt(), 10);

    // The sender pays amount plus fee: 10^12 − 1 500 000 000 − 42 000 = 998 499 958 000; the payee
    // gains only the amount.
    QCOMPARE(plainCall(port, "state.getBalance", {"velm1fresh", "latest"}).value("result").toString(),
             QString::number(start - 1500000000 - 42000));
    QCOMPARE(plainCall(port, "state.getBalance", {"velm1payee", "latest"}).value("result").toString(),
             QString::number(start + 1500000000));
}

void LocalnetProgramTest::answersAfterItsLatency()
{
    QVERIFY(start({"--port", "0", "--pool-port", "0", "--latency-ms", "150"}));
    // Counted from the node's read, so the clock started before the call is a lower bound.
    QElapsedTimer timer;
    timer.start();
    const QJsonObject reply = plainCall(port, "chain.getChainId");
    QVERIFY(timer.elapsed() >= 150);
    // The delayed answer must still be the normal one.
    QCOMPARE(reply.value("result").toInt(), 1);
}

void LocalnetProgramTest::refusesBadOptions_data()
{
    // Each row is a command line the program must reject before listening: a port past the highest
    // TCP port 65535, a negative balance or latency, a non-numeric interval, a latency above the
    // option's range.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("port out of range") << QStringList{"--port", "70000"};
    QTest::newRow("pool port out of range") << QStringList{"--port", "0", "--pool-port", "65536"};
    QTest::newRow("negative balance") << QStringList{"--starting-balance", "-1"};
    QTest::newRow("interval not a number") << QStringList{"--block-interval-ms", "soon"};
    QTest::newRow("latency out of range") << QStringList{"--latency-ms", "60001"};
    QTest::newRow("latency negative") << QStringList{"--latency-ms", "-20"};
}

void LocalnetProgramTest::refusesBadOptions()
{
    QFETCH(QStringList, arguments);
    // Launched directly rather than through start(), which would wait for listening lines that
    // never come.
    program->start(QStringLiteral(LOCALNET_PROGRAM), arguments);
    QVERIFY(program->waitForFinished(10000));
    // A refused option exits with code 2 and writes a reason to stderr.
    QCOMPARE(program->exitCode(), 2);
    QVERIFY(!program->readAllStandardError().isEmpty());
}

VELMORA_TEST_GUILESS_MAIN(LocalnetProgramTest)
#include "LocalnetProgramTest.moc"
