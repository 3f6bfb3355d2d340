/*
 * Tests RpcReply, which sends one JSON request through a QNetworkAccessManager. It reports the
 * outcome with a single finished signal and public fields such as attempt, networkError,
 * errorMessage, httpStatus and responseBody. describeNetworkError is checked as a pure function
 * over a table. The other cases run real loopback exchanges against a closed port, a peer that
 * never answers, and a peer that streams bodies around MaxBodyBytes. Together they show retries on
 * refusal, an immediate local failure without a manager, a silent abort on destruction, and a body
 * limit that is not retried.
 */
#include "rpc/RpcReply.h"

#include "TestEnvironment.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// A loopback port nobody listens on: bound once, then released.
quint16 closedPort()
{
    // Listening on port 0 lets the system pick a free port. If that fails, 0 is returned, which
    // the caller checks.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    // Closing releases the port, so a connection to it is refused unless something else takes it
    // in between.
    probe.close();
    return port;
}

QNetworkRequest requestTo(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Qt aborts a transfer that sees no data for 5 seconds, so a stalled exchange cannot hang the
    // test.
    request.setTransferTimeout(5000);
    return request;
}

// Answers every request with a body of `size` bytes, written in pieces as
// the socket drains: announced with Content-Length, or ended by closing.
struct StreamingPeer
{
    QTcpServer server;
    // size is the body length to send, and announce chooses between Content-Length and an end
    // marked by closing. written counts body bytes handed to the socket and requests counts
    // answered requests. peerClosed is set when the connection went away before the whole body was
    // written.
    qint64 size = 0;
    bool announce = true;
    qint64 written = 0;
    int requests = 0;
    bool peerClosed = false;

    bool listen(QObject* context)
    {
        QObject::connect(&server, &QTcpServer::newConnection, context, [this, context] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::disconnected, context, [this, socket] {
                // Only a close with body left unsent counts. A normal end of an unannounced body,
                // where written equals size, leaves peerClosed false.
                peerClosed = written < size;
                socket->deleteLater();
            });
            QObject::connect(socket, &QTcpSocket::readyRead, context, [this, socket] {
                // Waits for the blank line that ends the request head, and answers each socket
                // only once, marked by the answered property.
                if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                ++requests;
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
                head += announce ? "Content-Length: " + QByteArray::number(size) + "\r\n"
                                 : QByteArray("Connection: close\r\n");
                socket->write(head + "\r\n");
                pump(socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, context, [this, socket] { pump(socket); });
        });
        return server.listen(QHostAddress::LocalHost, 0);
    }

    void pump(QTcpSocket* socket)
    {
        // The next piece is written only after the previous one has drained. At most one piece is
        // buffered at a time, so the stream stalls when the client stops reading.
        if (socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Pieces are 1 MiB or whatever remains. When nothing remains, an unannounced body is ended
        // by closing the connection.
        const qint64 piece = qMin<qint64>(1024 * 1024, size - written);
        if (piece > 0) {
            socket->write(QByteArray(piece, 'a'));
            written += piece;
        } else if (!announce) {
            socket->disconnectFromHost();
        }
    }
};

} // namespace

class RpcReplyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void describesFailures_data();
    void describesFailures();
    void refusedPortRetriesThenFails();
    void missingManagerIsALocalFailure();
    void destroyedMidExchangeAbortsSilently();
    void bodyLimit_data();
    void bodyLimit();
};

void RpcReplyTest::describesFailures_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("errorString");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("expected");

    // Without an HTTP status, the refused, host-not-found, timeout and TLS codes get fixed texts.
    // Other codes use the trimmed error string, or a generic text when that string is blank.
    QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << "x" << 0 << ""
                             << "Hosted RPC connection was refused.";
    QTest::newRow("host not found") << int(QNetworkReply::HostNotFoundError) << "x" << 0 << ""
                                    << "Could not resolve the hosted RPC hostname.";
    QTest::newRow("timeout") << int(QNetworkReply::TimeoutError) << "x" << 0 << ""
                             << "Hosted RPC request timed out.";
    QTest::newRow("tls") << int(QNetworkReply::SslHandshakeFailedError) << "x" << 0 << ""
                         << "TLS handshake with the hosted RPC failed.";
    QTest::newRow("other code, own text trimmed")
        << int(QNetworkReply::RemoteHostClosedError) << "  Connection closed  " << 0 << ""
        << "Connection closed";
    QTest::newRow("other code, blank text") << int(QNetworkReply::UnknownNetworkError) << "   " << 0 << ""
                                            << "Hosted RPC request failed.";
    // A status takes over from the code. 5xx statuses (500 to 599 in these rows) read as
    // unavailable, 429 as rate limited and others as failed. The trimmed reason is appended after
    // the number when it is not blank, and a %1 in it is kept as written.
    QTest::newRow("503 with reason") << int(QNetworkReply::ServiceUnavailableError) << "x" << 503
                                     << " Service Unavailable "
                                     << "Hosted RPC unavailable (HTTP 503 Service Unavailable).";
    QTest::newRow("500 blank reason") << int(QNetworkReply::InternalServerError) << "x" << 500 << "  "
                                      << "Hosted RPC unavailable (HTTP 500).";
    QTest::newRow("599") << int(QNetworkReply::UnknownServerError) << "x" << 599 << "Odd"
                         << "Hosted RPC unavailable (HTTP 599 Odd).";
    QTest::newRow("429") << int(QNetworkReply::UnknownContentError) << "x" << 429 << "Too Many Requests"
                         << "Hosted RPC rate limited the request (HTTP 429 Too Many Requests).";
    QTest::newRow("404") << int(QNetworkReply::ContentNotFoundError) << "x" << 404 << "Not Found"
                         << "Hosted RPC request failed (HTTP 404 Not Found).";
    QTest::newRow("499 is no server failure") << int(QNetworkReply::UnknownContentError) << "x" << 499 << ""
                                              << "Hosted RPC request failed (HTTP 499).";
    QTest::newRow("a status outweighs the code")
        << int(QNetworkReply::ConnectionRefusedError) << "x" << 502 << "Bad Gateway"
        << "Hosted RPC unavailable (HTTP 502 Bad Gateway).";
    QTest::newRow("reason with a placeholder stays literal")
        << int(QNetworkReply::UnknownContentError) << "x" << 400 << "Bad %1 Request"
        << "Hosted RPC request failed (HTTP 400 Bad %1 Request).";
}

void RpcReplyTest::describesFailures()
{
    QFETCH(int, code);
    QFETCH(QString, errorString);
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QString, expected);
    QCOMPARE(RpcReply::describeNetworkError(QNetworkReply::NetworkError(code), errorString, status, reason),
             expected);
}

void RpcReplyTest::refusedPortRetriesThenFails()
{
    const quint16 port = closedPort();
    QVERIFY(port != 0);
    QNetworkAccessManager manager;
    // The closed port refuses at once. With these arguments the test expects three attempts before
    // finished, with no status, no body and no network reply left.
    RpcReply reply(&manager, requestTo(QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(port))), "{}", 5000,
                   2, 1, nullptr);
    QSignalSpy finished(&reply, &RpcReply::finished);
    reply.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    QVERIFY(reply.done);
    QCOMPARE(reply.attempt, 3);
    QCOMPARE(reply.networkError, int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(reply.errorMessage, QStringLiteral("Hosted RPC connection was refused."));
    QCOMPARE(reply.httpStatus, 0);
    QVERIFY(reply.responseBody.isEmpty());
    QVERIFY(!reply.currentReply);
}

void RpcReplyTest::missingManagerIsALocalFailure()
{
    auto* manager = new QNetworkAccessManager;
    RpcReply reply(manager, requestTo(QUrl(QStringLiteral("http://127.0.0.1:1/rpc"))), "{}", 5000, 2, 1,
                   nullptr);
    // The manager is gone before start, so start finishes at once, before any event loop runs,
    // without a single attempt.
    delete manager;
    QSignalSpy finished(&reply, &RpcReply::finished);
    reply.start();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(reply.networkError, RpcReply::LocalFailure);
    QCOMPARE(reply.errorMessage, QStringLiteral("Network manager unavailable"));
    QCOMPARE(reply.attempt, 0);
    QVERIFY(reply.done);
}

void RpcReplyTest::destroyedMidExchangeAbortsSilently()
{
    // A peer that takes the request and never answers.
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    QTcpSocket* accepted = nullptr;
    QByteArray received;
    connect(&peer, &QTcpServer::newConnection, this, [&] {
        accepted = peer.nextPendingConnection();
        connect(accepted, &QTcpSocket::readyRead, this, [&] { received += accepted->readAll(); });
    });

    QNetworkAccessManager manager;
    auto* reply = new RpcReply(
        &manager, requestTo(QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(peer.serverPort()))),
        "{\"id\":1}", 5000, 2, 1, nullptr);
    QSignalSpy finished(reply, &RpcReply::finished);
    reply->start();
    // Waiting until the peer holds the body makes sure an exchange is in flight when the reply is
    // deleted.
    QTRY_VERIFY(received.contains("{\"id\":1}"));
    QPointer<QNetworkReply> inFlight = reply->currentReply;
    QVERIFY(inFlight);
    QSignalSpy peerClosed(accepted, &QTcpSocket::disconnected);

    // Deleting the reply mid-exchange emits no finished. The connection is still closed, and the
    // QNetworkReply is deleted later, which shows once the QPointer turns null.
    delete reply;
    QCOMPARE(finished.count(), 0);
    // The exchange is aborted on the wire and its network reply goes later.
    QTRY_COMPARE(peerClosed.count(), 1);
    QTRY_VERIFY(!inFlight);
}

void RpcReplyTest::bodyLimit_data()
{
    QTest::addColumn<bool>("announce");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("refused");
    // An announced body one byte over the limit is refused. An unannounced one is streamed and
    // refused once it grows far past the limit. Both bodies exactly at the limit pass.
    const qint64 limit = RpcReply::MaxBodyBytes;
    QTest::newRow("announced, at the limit") << true << limit << false;
    QTest::newRow("announced, one byte over") << true << limit + 1 << true;
    QTest::newRow("unannounced, at the limit") << false << limit << false;
    QTest::newRow("unannounced, far over") << false << 200 * 1024 * 1024LL << true;
}

void RpcReplyTest::bodyLimit()
{
    QFETCH(bool, announce);
    QFETCH(qint64, size);
    QFETCH(bool, refused);
    StreamingPeer peer;
    peer.size = size;
    peer.announce = announce;
    QVERIFY(peer.listen(this));

    QNetworkAccessManager manager;
    RpcReply reply(&manager,
                   requestTo(QUrl(QStringLiteral("http://127.0.0.1:%1/rpc").arg(peer.server.serverPort()))), "{}",
                   20000, 2, 1, nullptr);
    QSignalSpy finished(&reply, &RpcReply::finished);
    reply.start();
    // The long waits leave room to stream up to 200 MiB over loopback in 1 MiB pieces.
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 1);
    if (refused) {
        QCOMPARE(reply.networkError, RpcReply::LocalFailure);
        QCOMPARE(reply.errorMessage, QStringLiteral("Hosted RPC reply too large."));
        QVERIFY(reply.responseBody.isEmpty());
        // Refused once, not fetched again by the retries.
        QCOMPARE(peer.requests, 1);
        QCOMPARE(reply.attempt, 1);
        // The download stopped: the peer saw the connection go before it
        // had sent everything.
        QTRY_VERIFY(peer.peerClosed);
        QVERIFY(peer.written < size);
    } else {
        QCOMPARE(reply.networkError, 0);
        QCOMPARE(reply.responseBody.size(), size);
    }
}

VELMORA_TEST_GUILESS_MAIN(RpcReplyTest)
#include "RpcReplyTest.moc"
