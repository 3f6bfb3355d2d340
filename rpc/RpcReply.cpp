#include "rpc/RpcReply.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

RpcReply::RpcReply(QNetworkAccessManager* manager, const QNetworkRequest& request, const QByteArray& payload,
                   int timeoutMs, int maxRetries, int retryDelayMs, QObject* parent)
    : QObject(parent), networkManager(manager), request(request), payload(payload), timeoutMs(timeoutMs),
      maxRetries(maxRetries), retryDelayMs(retryDelayMs)
{
}

RpcReply::~RpcReply()
{
    // Abandoning a running exchange: stop listening first, so the abort below
    // cannot call back into a half-destroyed object or emit finished().
    if (QNetworkReply* reply = currentReply.data()) {
        disconnect(reply, nullptr, this, nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void RpcReply::releaseFinished(RpcReply* reply)
{
    if (!reply)
        return;
    const QPointer<QNetworkReply> spent = reply->spentReply;
    delete reply;
    // Its finished() emission is over by now, so running its pending
    // deletion is safe; only this object's deletion is run.
    if (spent)
        QCoreApplication::sendPostedEvents(spent, QEvent::DeferredDelete);
}

void RpcReply::start()
{
    issueRequest();
}

void RpcReply::finishLocally(const QString& message)
{
    networkError = LocalFailure;
    errorMessage = message;
    done = true;
    Q_EMIT finished();
}

void RpcReply::issueRequest()
{
    if (!networkManager) {
        finishLocally(QStringLiteral("Network manager unavailable"));
        return;
    }
    ++attempt;
    QNetworkReply* reply = networkManager->post(request, payload);
    // One byte beyond the limit is enough to know; the manager reads no
    // further ahead than that.
    reply->setReadBufferSize(MaxBodyBytes + 1);
    currentReply = reply;
    deadlinePassed = false;
    if (timeoutMs > 0)
        attemptDeadline.start(timeoutMs, this);
    connect(reply, &QNetworkReply::finished, this, &RpcReply::handleReplyFinished);
    connect(reply, &QNetworkReply::metaDataChanged, this, &RpcReply::checkBodySize);
    connect(reply, &QNetworkReply::readyRead, this, &RpcReply::checkBodySize);
}

void RpcReply::checkBodySize()
{
    QNetworkReply* reply = currentReply.data();
    if (!reply || tooLarge)
        return;
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    bool known = false;
    const qint64 length = announced.toLongLong(&known);
    if ((known && length > MaxBodyBytes) || reply->bytesAvailable() > MaxBodyBytes) {
        tooLarge = true;
        // Emits finished() at once; nothing of this object is touched after.
        reply->abort();
    }
}

void RpcReply::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != attemptDeadline.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    attemptDeadline.stop();
    attemptTimedOut();
}

void RpcReply::attemptTimedOut()
{
    QNetworkReply* reply = currentReply.data();
    if (!reply || !reply->isRunning())
        return;
    deadlinePassed = true;
    // Emits finished() at once; handled as the end of this attempt.
    reply->abort();
}

void RpcReply::handleReplyFinished()
{
    attemptDeadline.stop();
    QNetworkReply* reply = currentReply.data();
    if (!reply) {
        finishLocally(QStringLiteral("RPC reply missing"));
        return;
    }

    if (tooLarge) {
        // Asking again would only fetch the same body again.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        httpStatus = status.isValid() ? status.toInt() : 0;
        httpReason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        networkError = LocalFailure;
        errorMessage = tr("Hosted RPC reply too large.");
        responseBody.clear();
        reply->deleteLater();
        spentReply = reply;
        currentReply.clear();
        done = true;
        Q_EMIT finished();
        return;
    }

    if (reply->error() != QNetworkReply::NoError && attempt <= maxRetries) {
        reply->deleteLater();
        currentReply.clear();
        // Bound to this object: destroying the reply cancels the pending retry.
        QTimer::singleShot(attempt * retryDelayMs, this, &RpcReply::issueRequest);
        return;
    }

    if (deadlinePassed) {
        // Whatever had arrived is no answer: the attempt ran out of time.
        httpStatus = 0;
        httpReason.clear();
        networkError = QNetworkReply::TimeoutError;
        responseBody.clear();
        errorMessage = describeNetworkError(QNetworkReply::TimeoutError, QString(), 0, QString());
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        httpStatus = status.isValid() ? status.toInt() : 0;
        httpReason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        QNetworkReply::NetworkError code = reply->error();
        // Apart from the deadline above this reply never aborts an exchange it
        // still listens to, so a cancelled transfer without any HTTP answer can
        // only be the transfer time-out expiring; Qt reports that as a
        // cancellation.
        if (code == QNetworkReply::OperationCanceledError && httpStatus < 1)
            code = QNetworkReply::TimeoutError;
        networkError = code;
        responseBody = reply->isReadable() ? reply->readAll() : QByteArray();
        errorMessage = describeNetworkError(code, reply->errorString(), httpStatus, httpReason);
    }

    reply->deleteLater();
    spentReply = reply;
    currentReply.clear();
    done = true;
    Q_EMIT finished();
}

QString RpcReply::describeNetworkError(QNetworkReply::NetworkError code, const QString& errorString,
                                       int httpStatus, const QString& httpReason)
{
    if (httpStatus < 1) {
        switch (code) {
        case QNetworkReply::ConnectionRefusedError:
            return tr("Hosted RPC connection was refused.");
        case QNetworkReply::HostNotFoundError:
            return tr("Could not resolve the hosted RPC hostname.");
        case QNetworkReply::TimeoutError:
            return tr("Hosted RPC request timed out.");
        case QNetworkReply::SslHandshakeFailedError:
            return tr("TLS handshake with the hosted RPC failed.");
        default: {
            const QString trimmed = errorString.trimmed();
            return trimmed.isEmpty() ? tr("Hosted RPC request failed.") : trimmed;
        }
        }
    }

    const QString reason = httpReason.trimmed();
    const QString statusText = reason.isEmpty()
                                   ? QStringLiteral("HTTP %1").arg(httpStatus)
                                   : QStringLiteral("HTTP %1 %2").arg(QString::number(httpStatus), reason);
    if (httpStatus >= 500)
        return tr("Hosted RPC unavailable (%1).").arg(statusText);
    if (httpStatus == 429)
        return tr("Hosted RPC rate limited the request (%1).").arg(statusText);
    return tr("Hosted RPC request failed (%1).").arg(statusText);
}
