/*
 * Routes every Qt log message into one heap list, guarded by a mutex, for as long as a LogCapture
 * lives. The static handler may append from any thread, while readers take a copy of the list
 * under the same lock.
 */
#include "LogCapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex captureMutex;
// Null while no capture is active; the handler then drops lines.
QList<LogCapture::Line>* active = nullptr;

} // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&captureMutex);
        Q_ASSERT(!active);
        active = new QList<Line>;
    }
    // The handler is installed only after the list exists, so every line it receives has somewhere
    // to go.
    previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    // The old handler is restored first; a message that still reaches handler() finds a null list
    // under the lock and is dropped.
    qInstallMessageHandler(previous);
    QMutexLocker lock(&captureMutex);
    delete active;
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&captureMutex);
    if (active)
        active->append({type, text});
}

QList<LogCapture::Line> LogCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    // Returns a copy, so texts(), problems() and allText() can loop over it without holding the
    // mutex.
    return active ? *active : QList<Line>{};
}

QStringList LogCapture::texts(QtMsgType type) const
{
    QStringList out;
    for (const Line& line : lines()) {
        if (line.type == type)
            out << line.text;
    }
    return out;
}

QStringList LogCapture::problems() const
{
    QStringList out;
    for (const Line& line : lines()) {
        if (line.type == QtWarningMsg)
            out << QStringLiteral("W: ") + line.text;
        else if (line.type == QtCriticalMsg)
            out << QStringLiteral("C: ") + line.text;
    }
    return out;
}

QString LogCapture::allText() const
{
    QStringList out;
    for (const Line& line : lines())
        out << line.text;
    return out.join(QLatin1Char('\n'));
}

void LogCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    if (active)
        active->clear();
}
