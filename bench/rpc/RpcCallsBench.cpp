// Node calls through the client against the local node, each against a floor
// measured in the same run: the same request and answer bytes over raw
// loopback sockets, with a raw server that only frames and echoes them.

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

struct Result
{
    const char* name;
    double project;
    double floor;
    double ratio() const { return project / floor; }
};

void print(const Result& r)
{
    std::printf("%s: project %.4f ms / floor %.4f ms per call, ratio %.2f\n", r.name, r.project, r.floor,
                r.ratio());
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

    // And a bare network manager POST waited for in a nested loop: the part
    // of the cost that is Qt's HTTP stack, whoever uses it.
    QNetworkAccessManager bareManager;
    QNetworkRequest bareRequest(
        QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(floorServer.server.serverPort())));
    bareRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray bareBody = requestBytes.mid(requestBytes.indexOf("\r\n\r\n") + 4);

    std::vector<double> projectSeq, floorSeq, projectBurst, floorBurst, bareSeq, managerSeq;
    QElapsedTimer timer;
    // Warm both paths (connections, allocations) before measuring.
    for (int i = 0; i < 20; ++i)
        client.rpcCallSync(method, QJsonArray());

    for (int round = 0; round < Rounds; ++round) {
        timer.start();
        for (int i = 0; i < SequentialCalls; ++i) {
            if (client.rpcCallSync(method, QJsonArray()).toInt() != 1) {
                std::fprintf(stderr, "unexpected answer\n");
                return 1;
            }
        }
        projectSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);

        timer.start();
        for (int i = 0; i < SequentialCalls; ++i)
            bareClient.rpcCallSync(method, QJsonArray());
        bareSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);

        timer.start();
        for (int i = 0; i < SequentialCalls; ++i) {
            QNetworkReply* reply = bareManager.post(bareRequest, bareBody);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
            reply->readAll();
            delete reply; // its finished() emission is over
        }
        managerSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);

        {
            RawClient raw(floorServer.server.serverPort(), requestBytes);
            int outstanding = SequentialCalls;
            timer.start();
            raw.run(SequentialCalls, &outstanding);
            spinUntil([&] { return outstanding == 0; });
            floorSeq.push_back(double(timer.nsecsElapsed()) / 1e6 / SequentialCalls);
        }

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
            floorBurst.push_back(double(timer.nsecsElapsed()) / 1e6 / BurstCalls);
        }
    }

    const Result sequential{"sequential rpcCallSync", median(projectSeq), median(floorSeq)};
    const Result burst{"burst of asynchronous calls", median(projectBurst), median(floorBurst)};
    std::printf("request %d bytes, answer %d bytes; %d sequential calls and bursts of %d per round\n",
                int(requestBytes.size()), int(answerBytes.size()), SequentialCalls, BurstCalls);
    print(sequential);
    std::printf("  the client against the raw server (no node): %.4f ms per call\n", median(bareSeq));
    std::printf("  a bare network manager POST against the raw server: %.4f ms per call\n",
                median(managerSeq));
    print(burst);
    const Result& worst = sequential.ratio() >= burst.ratio() ? sequential : burst;
    std::printf("ratio %.2f (project %.4f ms / floor %.4f ms, median of %d; worst of the two: %s)\n",
                worst.ratio(), worst.project, worst.floor, Rounds, worst.name);
    return 0;
}
