#pragma once

#include <QFuture>
#include <QTest>

class QFutureWatcherBase;
class QObject;

// Waiting for work on the thread pool while this thread keeps serving its
// event loop, so that what the work waits on here (the local node's answers,
// queued calls) still arrives. Each returns false when the time ran out.

// Until the future has finished; its result is then ready.
template <class T> bool awaitFuture(const QFuture<T>& future, int timeoutMs)
{
    return QTest::qWaitFor([&future] { return future.isFinished(); }, timeoutMs);
}

// Until the watcher's finished signal has been delivered, so that what the
// code under test connected to it has run.
bool awaitFinished(QFutureWatcherBase& watcher, int timeoutMs);

// Until none of the watchers below `root` at the time of the call runs any more.
bool settleWatchers(const QObject& root, int timeoutMs);
