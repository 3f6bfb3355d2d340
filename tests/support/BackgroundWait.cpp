#include "BackgroundWait.h"

#include <QFutureWatcherBase>
#include <QList>
#include <QObject>
#include <QPointer>

#include <algorithm>

bool awaitFinished(QFutureWatcherBase& watcher, int timeoutMs)
{
    // Queued behind the receivers the watcher's finished signal calls directly.
    bool delivered = false;
    QObject context;
    QObject::connect(
        &watcher, &QFutureWatcherBase::finished, &context, [&delivered] { delivered = true; },
        Qt::QueuedConnection);
    return QTest::qWaitFor([&delivered] { return delivered; }, timeoutMs);
}

bool settleWatchers(const QObject& root, int timeoutMs)
{
    // A watcher may be deleted while the loop runs; a deleted one runs nothing.
    QList<QPointer<QFutureWatcherBase>> watchers;
    for (QFutureWatcherBase* watcher : root.findChildren<QFutureWatcherBase*>())
        watchers.append(watcher);
    return QTest::qWaitFor(
        [&watchers] {
            return std::none_of(
                watchers.begin(), watchers.end(),
                [](const QPointer<QFutureWatcherBase>& watcher) { return watcher && watcher->isRunning(); });
        },
        timeoutMs);
}
