#pragma once

// A wallet engine on a private wallets.json, run by the stand-in runtime
// against an in-process local node, for the history and contracts tab tests.

#include "BackgroundWait.h"
#include "EngineTestSupport.h"
#include "FakePrompts.h"

#include "localnet/LocalNode.h"
#include "rpc/Amount.h"

#include <QDir>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <memory>

constexpr quint64 kVlm = Amount::UnitsPerVlm;

// The node answers on the thread that runs it; this one runs it on a thread of
// its own, so that it keeps answering while the test's main thread blocks
// (in a destructor that waits for background work, for example).
class NodeOnThread
{
public:
    NodeOnThread()
    {
        thread.start();
        node = new LocalNode;
        node->moveToThread(&thread);
        run([this] { listening = node->listen(); });
    }
    ~NodeOnThread()
    {
        run([this] { delete node; });
        thread.quit();
        thread.wait();
    }
    NodeOnThread(const NodeOnThread&) = delete;
    NodeOnThread& operator=(const NodeOnThread&) = delete;

    // Runs `step` on the node's thread and waits for it.
    template <class Step> void run(Step step) { QMetaObject::invokeMethod(node, step, Qt::BlockingQueuedConnection); }
    // Queues `step` on the node's thread without waiting.
    template <class Step> void post(Step step) { QMetaObject::invokeMethod(node, step, Qt::QueuedConnection); }

    int heldCount()
    {
        int count = 0;
        run([this, &count] { count = node->heldCount(); });
        return count;
    }

    bool listening = false;
    LocalNode* node = nullptr; // touch only through run() and post()

private:
    QThread thread;
};

// The engine on the fixture's store, with a node on the main thread.
class ScreenEngineRig : public EngineFixture
{
public:
    ScreenEngineRig() : engine(nullptr)
    {
        QVERIFY(node.listen());
        engine.setRpcEndpoint(node.url());
    }

    // Opens the store and creates the accounts, each given `balance` on the node.
    void open(const QStringList& labels, quint64 balance = 0)
    {
        QList<WalletAccount> created;
        openWithAccounts(engine, labels, &created);
        for (const WalletAccount& account : std::as_const(created)) {
            accounts.append(account);
            if (balance)
                node.setBalance(account.address, balance);
        }
    }

    // Runs a transfer through the engine on a pool thread (the node answers
    // on this thread) and returns the runtime's result.
    QJsonObject send(const WalletAccount& from, const QString& to, const QString& amount)
    {
        WalletEngine* walletEngine = &engine;
        const QJsonObject request{{QStringLiteral("from_address"), from.address},
                                  {QStringLiteral("to_address"), to},
                                  {QStringLiteral("amount"), amount}};
        QFuture<QJsonObject> future =
            QtConcurrent::run([walletEngine, request] { return walletEngine->submitTransaction(request); });
        if (!awaitFuture(future, 60000))
            return {};
        return future.result();
    }

    // The args the runtime got for `op`, without the keys the bridge adds.
    QList<QJsonObject> requestsOf(const QString& op) const
    {
        QList<QJsonObject> out;
        for (QJsonObject args : argsOfCalls(knobs, op)) {
            for (const char* key : {"wallet_file", "rpc_url", "explorer_url"})
                args.remove(QLatin1String(key));
            out.append(args);
        }
        return out;
    }

    LocalNode node;
    WalletEngine engine;
    QList<WalletAccount> accounts;
};
