// Node calls through the client, each against a floor measured in the same run.
//
// Aimed figures:
//   - sequential rpcCallSync and a burst of asynchronous calls against the
//     local node, each against a bare QNetworkAccessManager POST of the same
//     bytes to the same node, waited for the same way (nested loop per call,
//     or one wait for the whole burst): what the client adds to Qt's HTTP
//     stack, which every request goes through;
//   - rpcCallSync against a node that answers after a fixed delay, as a hosted
//     node does, against a raw loopback round trip with the same delay: what a
//     user waits for on top of the network.
// Information: the same exchanges over raw loopback sockets, with a raw server
// that only frames and echoes the captured bytes.

#include "localnet/LocalNode.h"
#include "rpc/RpcReply.h"
#include "rpc/VelmoraRpcClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"

using bench::check;
using bench::median;

namespace {

constexpr int Rounds = 15;
constexpr int SequentialCalls = 200;
constexpr int BurstCalls = 60;
constexpr int ClientConnections = 6; // what the client's network manager opens per host
constexpr int LatencyMs = 20;
constexpr int LatencyRounds = 9;
constexpr int LatencyCalls = 20;
constexpr double LoopbackAim = 1.3;
constexpr double LatencyAim = 1.05;

// Length of the first complete HTTP message in buffer, or 0 when it is not complete yet.
int messageLength(const QByteArray& buffer)
{
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    int length = 0;
    for (const QByteArray& raw : buffer.left(end).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toInt();
    }
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

// Answers every complete request on a connection with the given bytes.
class RawServer : public QObject
{
public:
    QByteArray answer;
    QByteArray firstRequest;
    int delayMs = 0; // each answer leaves this long after its request was read
    QTcpServer server;

    RawServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    while (const int length = messageLength(*buffer)) {
                        if (firstRequest.isEmpty())
                            firstRequest = buffer->left(length);
                        buffer->remove(0, length);
                        if (delayMs > 0)
                            QTimer::singleShot(delayMs, Qt::PreciseTimer, socket,
                                               [socket, bytes = answer] { socket->write(bytes); });
                        else
                            socket->write(answer);
                    }
                });
            }
        });
    }
};

// A keep-alive connection that sends one request after the other.
class RawClient : public QObject
{
public:
    QTcpSocket socket;
    QByteArray buffer;
    QByteArray request;
    int remaining = 0;
    int* outstanding = nullptr;

    RawClient(quint16 port, const QByteArray& request) : request(request)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        connect(&socket, &QTcpSocket::readyRead, this, [this] {
            buffer += socket.readAll();
            while (const int length = messageLength(buffer)) {
                buffer.remove(0, length);
                --*outstanding;
                if (--remaining > 0)
                    socket.write(this->request);
            }
        });
    }
    void run(int count, int* counter)
    {
        remaining = count;
        outstanding = counter;
        if (count > 0)
            socket.write(request);
    }
};

// Serves events until done; blocks between events instead of polling, so
// the wait itself costs nothing measurable.
void spinUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    while (!done())
        loop.processEvents(QEventLoop::WaitForMoreEvents);
}

// Sequential POSTs of the body through a bare network manager, each waited
// for in a nested loop as rpcCallSync waits; ms per call.
double bareSequential(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
                      int calls)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        QNetworkReply* reply = manager.post(request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        check(reply->error() == QNetworkReply::NoError, "bare POST answered");
        reply->readAll();
        delete reply; // its finished() emission is over
    }
    return double(timer.nsecsElapsed()) / 1e6 / calls;
}

// A burst of POSTs through a bare network manager, waited for together; ms per call.
double bareBurst(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body, int calls)
{
    int unfinished = calls;
    int failed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        QNetworkReply* reply = manager.post(request, body);
        // Released as soon as it has finished, as the client releases the
        // network reply inside each of its replies.
        QObject::connect(reply, &QNetworkReply::finished, reply, [&unfinished, &failed, reply] {
            reply->readAll();
            failed += reply->error() != QNetworkReply::NoError;
            reply->deleteLater();
            --unfinished;
        });
    }
    spinUntil([&] { return unfinished == 0; });
    const double ms = double(timer.nsecsElapsed()) / 1e6 / calls;
    check(failed == 0, "bare burst answered");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

double rawSequential(quint16 port, const QByteArray& request, int calls)
{
    RawClient raw(port, request);
    int outstanding = calls;
    QElapsedTimer timer;
    timer.start();
    raw.run(calls, &outstanding);
    spinUntil([&] { return outstanding == 0; });
    return double(timer.nsecsElapsed()) / 1e6 / calls;
}

} // namespace

int run();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Inside the event loop, as the wallet calls the node: replies released
    // with deleteLater() go when their caller's loop level is back.
    int status = 1;
    QTimer::singleShot(0, &app, [&status] {
        status = run();
        QCoreApplication::exit(status);
    });
    app.exec();
    return status;
}

int run()
{
    qputenv("QT_LOGGING_RULES", "*.debug=false");
    qSetMessagePattern(QString());
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type >= QtWarningMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });

    LocalNode node;
    if (!node.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    VelmoraRpcClient client;
    client.setEndpoint(node.url());
    const QString method = QStringLiteral("chain.getChainId");

    // The exact bytes of one exchange: the client's request as a raw server
    // sees it, and the node's answer to those bytes.
    RawServer capture;
    {
        VelmoraRpcClient probe;
        probe.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(capture.server.serverPort()));
        capture.answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        probe.rpcCallSync(method, QJsonArray());
    }
    const QByteArray requestBytes = capture.firstRequest;
    QByteArray answerBytes;
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, node.port());
        spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
        socket.write(requestBytes);
        QByteArray buffer;
        spinUntil([&] {
            buffer += socket.readAll();
            return messageLength(buffer) > 0;
        });
        answerBytes = buffer.left(messageLength(buffer));
    }
    if (requestBytes.isEmpty() || answerBytes.isEmpty()) {
        std::fprintf(stderr, "could not capture the exchange\n");
        return 1;
    }
    RawServer floorServer;
    floorServer.answer = answerBytes;

    // The same client against the raw server: what the client and the
    // network manager cost without the node, printed for the breakdown.
    VelmoraRpcClient bareClient;
    bareClient.setEndpoint(QStringLiteral("http://127.0.0.1:%1/rpc").arg(floorServer.server.serverPort()));

    // The floor: a bare network manager posting the client's body with the
    // client's headers to the same node, with the same per-attempt transfer
    // time-out the client sets on every request.
    QNetworkAccessManager bareManager;
    QNetworkRequest bareRequest{QUrl(node.url())};
    bareRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    bareRequest.setTransferTimeout(client.timeoutMs);
    const QByteArray bareBody = requestBytes.mid(requestBytes.indexOf("\r\n\r\n") + 4);
    {
        // The floor must put the very bytes of the client's request on the wire.
        RawServer wire;
        wire.answer = capture.answer;
        QNetworkRequest probe = bareRequest;
        probe.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(wire.server.serverPort())));
        bareSequential(bareManager, probe, bareBody, 1);
        const auto withoutHost = [](QByteArray bytes) {
            const qsizetype at = bytes.indexOf("\r\nHost: ");
            if (at >= 0)
                bytes.remove(at, bytes.indexOf("\r\n", at + 2) - at);
            return bytes;
        };
        if (withoutHost(wire.firstRequest) != withoutHost(requestBytes)) {
            std::fprintf(stderr, "the floor's request differs from the client's:\n%s\n--\n%s\n",
                         wire.firstRequest.constData(), requestBytes.constData());
            return 1;
        }
    }

    std::vector<double> projectSeq, managerSeq, rawSeq, bareSeq, projectBurst, managerBurst, rawBurst;
    QElapsedTimer timer;
    // Warm both paths (connections, allocations) before measuring.
    for (int i = 0; i < 20; ++i)
        client.rpcCallSync(method, QJsonArray());
    bareSequential(bareManager, bareRequest, bareBody, 20);
    bareBurst(bareManager, bareRequest, bareBody, BurstCalls);

    for (int round = 0; round < Rounds; ++round) {
        // Alternate which side goes first, so neither always meets the other's leftovers.
        if (round % 2 == 1)
            managerSeq.push_back(bareSequential(bareManager, bareRequest, bareBody, SequentialCalls));
        timer.start();
        for (int i = 0; i < SequentialCalls; ++i) {
            if (client.rpcCallSync(method, QJsonArray()).toInt() != 1) {
                std::fprintf(stderr, "unexpected answer\n");
                return 1;
            }
        }
        projectSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);
        if (round % 2 == 0)
            managerSeq.push_back(bareSequential(bareManager, bareRequest, bareBody, SequentialCalls));

        timer.start();
        for (int i = 0; i < SequentialCalls; ++i)
            bareClient.rpcCallSync(method, QJsonArray());
        bareSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);

        rawSeq.push_back(rawSequential(floorServer.server.serverPort(), requestBytes, SequentialCalls));

        if (round % 2 == 1)
            managerBurst.push_back(bareBurst(bareManager, bareRequest, bareBody, BurstCalls));
        int unfinished = BurstCalls;
        std::vector<RpcReply*> replies;
        timer.start();
        for (int i = 0; i < BurstCalls; ++i) {
            RpcReply* reply = client.call(method, QJsonArray());
            QObject::connect(reply, &RpcReply::finished, reply, [&unfinished] { --unfinished; });
            replies.push_back(reply);
        }
        spinUntil([&] { return unfinished == 0; });
        projectBurst.push_back(double(timer.nsecsElapsed()) / 1e6 / BurstCalls);
        for (RpcReply* reply : replies) {
            if (reply->networkError != 0) {
                std::fprintf(stderr, "burst call failed: %s\n", qPrintable(reply->errorMessage));
                return 1;
            }
            reply->deleteLater();
        }
        // In the wallet these deferred deletions run as soon as the handler
        // returns to the event loop; this whole benchmark runs inside one
        // slot, so run them here, or every later request would pay for the
        // network replies still alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        if (round % 2 == 0)
            managerBurst.push_back(bareBurst(bareManager, bareRequest, bareBody, BurstCalls));

        {
            std::vector<std::unique_ptr<RawClient>> raws;
            for (int c = 0; c < ClientConnections; ++c)
                raws.push_back(std::make_unique<RawClient>(floorServer.server.serverPort(), requestBytes));
            int outstanding = BurstCalls;
            timer.start();
            for (int c = 0; c < ClientConnections; ++c)
                raws[c]->run(BurstCalls / ClientConnections + (c < BurstCalls % ClientConnections ? 1 : 0),
                             &outstanding);
            spinUntil([&] { return outstanding == 0; });
            rawBurst.push_back(double(timer.nsecsElapsed()) / 1e6 / BurstCalls);
        }
    }

    // A hosted-like node: every answer leaves a fixed time after its request.
    LocalNode slowNode;
    check(slowNode.listen(), "the delayed node listens");
    slowNode.setLatency(LatencyMs);
    VelmoraRpcClient slowClient;
    slowClient.setEndpoint(slowNode.url());
    RawServer slowFloor;
    slowFloor.answer = answerBytes;
    slowFloor.delayMs = LatencyMs;
    std::vector<double> projectSlow, rawSlow, managerSlow;
    QNetworkRequest slowRequest = bareRequest;
    slowRequest.setUrl(QUrl(slowNode.url()));
    slowClient.rpcCallSync(method, QJsonArray());
    bareSequential(bareManager, slowRequest, bareBody, 2);
    rawSequential(slowFloor.server.serverPort(), requestBytes, 2);
    for (int round = 0; round < LatencyRounds; ++round) {
        timer.start();
        for (int i = 0; i < LatencyCalls; ++i)
            check(slowClient.rpcCallSync(method, QJsonArray()).toInt() == 1, "delayed answer");
        projectSlow.push_back(double(timer.nsecsElapsed()) / 1e6 / LatencyCalls);
        rawSlow.push_back(rawSequential(slowFloor.server.serverPort(), requestBytes, LatencyCalls));
        managerSlow.push_back(bareSequential(bareManager, slowRequest, bareBody, LatencyCalls));
    }

    std::printf("request %d bytes, answer %d bytes; %d sequential calls and bursts of %d per round\n",
                int(requestBytes.size()), int(answerBytes.size()), SequentialCalls, BurstCalls);
    std::printf("information, against raw loopback sockets to a raw server:\n");
    std::printf("  sequential: project %.4f ms / raw %.4f ms per call, ratio %.2f\n", median(projectSeq),
                median(rawSeq), median(projectSeq) / median(rawSeq));
    std::printf("  the client against the raw server (no node): %.4f ms per call\n", median(bareSeq));
    std::printf("  burst: project %.4f ms / raw %.4f ms per call, ratio %.2f\n", median(projectBurst),
                median(rawBurst), median(projectBurst) / median(rawBurst));

    std::printf("  at %d ms node latency, a bare network manager POST to the same node: %.4f ms per call, "
                "%.4f ms above the raw round trip\n",
                LatencyMs, median(managerSlow), median(managerSlow) - median(rawSlow));

    std::vector<bench::Figure> figures{
        {"sequential rpcCallSync against a bare network manager POST", median(projectSeq), median(managerSeq),
         LoopbackAim, Rounds},
        {"burst of asynchronous calls against a burst of bare POSTs", median(projectBurst), median(managerBurst),
         LoopbackAim, Rounds},
        {"rpcCallSync at " + std::to_string(LatencyMs) + " ms node latency against a raw round trip",
         median(projectSlow), median(rawSlow), LatencyAim, LatencyRounds},
    };
    for (const bench::Figure& f : figures)
        bench::print(f);
    bench::printWorst(figures);
    return 0;
}
