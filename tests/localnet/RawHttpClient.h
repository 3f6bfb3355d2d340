/*
 * Builds raw HTTP/1.1 POST requests and reads the answers back from a QTcpSocket without blocking
 * the thread, for tests whose node runs in the same event loop. RawClient keeps a byte buffer
 * across next() calls, so pipelined answers or answers split over many reads come out one complete
 * answer at a time, each as an HttpAnswer. Call open() before send(), next() once per expected
 * answer, and closedByPeer() to check the node hung up.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

inline QByteArray httpPostTo(const QByteArray& path, const QByteArray& body,
                             const QByteArray& extraHeaders = {})
{
    // extraHeaders goes in just before the blank line, so each header in it must end with "\r\n";
    // Content-Length counts the body's bytes.
    return "POST " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

inline QByteArray httpPost(const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return httpPostTo("/rpc", body, extraHeaders);
}

struct HttpAnswer
{
    int status = 0;
    QByteArray reason;
    QByteArray connection;
    QByteArray contentType; // empty when the answer has none
    QByteArray body;
    // Holds each header line whose colon follows a non-empty name.
    QHash<QByteArray, QByteArray> headers; // names in lower case
    // An empty object when the body is not a JSON object.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Reads complete HTTP answers from a raw socket, however the bytes arrive.
class RawClient
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The node runs on this thread: wait in the event loop, never in a blocking call.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Waits for the next answer; false when none comes before the peer closes or 5 s pass.
    bool next(HttpAnswer* out)
    {
        for (;;) {
            // Headers are parsed again on every pass until the whole body is buffered.
            const int end = buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                const QList<QByteArray> lines = buffer.left(end).split('\n');
                HttpAnswer answer;
                const QByteArray statusLine = lines.value(0).trimmed();
                // From "HTTP/1.1 200 OK", characters 9 to 11 give 200 and the text from 13 on
                // gives "OK".
                answer.status = statusLine.mid(9, 3).toInt();
                answer.reason = statusLine.mid(13);
                // Without a Content-Length header the body is taken as empty.
                int length = 0;
                for (const QByteArray& raw : lines.mid(1)) {
                    // Splitting on '\n' leaves a '\r' on each line, which trimmed() drops.
                    const QByteArray line = raw.trimmed();
                    const int colon = line.indexOf(':');
                    const QByteArray name = line.left(colon).toLower();
                    if (colon > 0)
                        answer.headers.insert(name, line.mid(colon + 1).trimmed());
                    if (name == "content-length")
                        length = line.mid(colon + 1).trimmed().toInt();
                    if (name == "connection")
                        answer.connection = line.mid(colon + 1).trimmed();
                    if (name == "content-type")
                        answer.contentType = line.mid(colon + 1).trimmed();
                }
                if (buffer.size() >= end + 4 + length) {
                    answer.body = buffer.mid(end + 4, length);
                    // Only this answer's bytes are removed; whatever follows stays buffered for
                    // the next call.
                    buffer.remove(0, end + 4 + length);
                    *out = answer;
                    return true;
                }
            }
            // A closed socket with nothing left to read ends the wait, even when a partial answer
            // is still buffered.
            if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
                return false;
            // Waits in the event loop, up to 5 s, for new bytes or a change of socket state.
            if (!QTest::qWaitFor(
                    [&] {
                        return socket.bytesAvailable() > 0 ||
                               socket.state() != QAbstractSocket::ConnectedState;
                    },
                    5000))
                return false;
            buffer += socket.readAll();
        }
    }
    bool closedByPeer()
    {
        // True once the peer has closed within 5 s.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
    }

    QTcpSocket socket;
    QByteArray buffer;
};
