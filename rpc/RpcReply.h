#pragma once

#include <QBasicTimer>
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

// One JSON-RPC exchange with the hosted node. It owns its retries and ends
// with exactly one finished(); only then are the public fields final.
// Consumers read networkError, then errorMessage on failure or responseBody
// on success. The owner deletes it, normally with deleteLater().
class RpcReply : public QObject
{
    Q_OBJECT

public:
    RpcReply(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& payload,
             int timeoutMs, int maxRetries, int retryDelayMs, QObject* parent);
    ~RpcReply() override;

    // Issues the first attempt.
    void start();

    static QString describeNetworkError(QNetworkReply::NetworkError code, const QString& errorString,
                                        int httpStatus, const QString& httpReason);

    // Local failures that never reached the network, and replies refused here.
    static constexpr int LocalFailure = 99;

    // The largest reply body read; a longer one is refused and its download
    // stopped, so a node cannot make the wallet hold what it likes.
    static constexpr qint64 MaxBodyBytes = 16 * 1024 * 1024;

    QPointer<QNetworkAccessManager> networkManager;
    QNetworkRequest request;
    QByteArray payload;
    int timeoutMs = 0;
    int maxRetries = 0;
    int retryDelayMs = 0;
    int attempt = 0;
    int networkError = 0;
    QString errorMessage;
    QByteArray responseBody;
    bool done = false;
    int httpStatus = 0;
    QString httpReason;
    QPointer<QNetworkReply> currentReply;

    // Deletes a finished reply at once, with the network reply it scheduled
    // for deletion. For callers that waited in a nested event loop: there the
    // deferred deletions would only run once the whole calling slot returns,
    // and every network reply still alive slows each later request.
    static void releaseFinished(RpcReply* reply);

Q_SIGNALS:
    void finished();

protected:
    void timerEvent(QTimerEvent* event) override;

public Q_SLOTS:
    void issueRequest();
    void handleReplyFinished();

private:
    void finishLocally(const QString& message);
    void checkBodySize();
    void attemptTimedOut();

    QPointer<QNetworkReply> spentReply;
    bool tooLarge = false;
    // Qt's transfer time-out starts again with every byte that arrives, so a
    // node sending a byte now and then would hold an attempt for as long as
    // it likes: each attempt also ends `timeoutMs` after it was posted.
    QBasicTimer attemptDeadline;
    bool deadlinePassed = false;
};
