#pragma once

#include "TestFiles.h"

// Fixtures for tests that drive a wallet engine (its own and the screens'): a private ground for one test
// case, faults for the stand-in runtime, a clock the test sets, and a record of the engine's signals.

#include "wallet/WalletEngine.h"

#include "RuntimeKnobs.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "wallet/WalletSecuritySettings.h"

// Faults for the stand-in runtime's plan (see RuntimeKnobs).
namespace Fault {

// A failure answer for the next `times` runs of the operation (0: every run).
inline QJsonObject failure(const QString& message, const QString& details = QString(), int times = 0)
{
    QJsonObject fault{{QStringLiteral("action"), QStringLiteral("fail")}, {QStringLiteral("message"), message}};
    if (!details.isNull())
        fault.insert(QStringLiteral("details"), details);
    if (times > 0)
        fault.insert(QStringLiteral("times"), times);
    return fault;
}

// An exact answer printed in place of the real one.
inline QJsonObject raw(const QJsonObject& answer, int times = 0)
{
    QJsonObject fault{{QStringLiteral("action"), QStringLiteral("raw")},
                      {QStringLiteral("stdout"), QString::fromUtf8(QJsonDocument(answer).toJson())}};
    if (times > 0)
        fault.insert(QStringLiteral("times"), times);
    return fault;
}

} // namespace Fault

// Plans several operations at once: {op: fault or [faults used in turn]}.
inline void planAll(RuntimeKnobs& knobs, const QJsonObject& faults)
{
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it.value().isArray())
            knobs.planSequence(it.key(), it.value().toArray());
        else
            knobs.plan(it.key(), it.value().toObject());
    }
}

// The "args" the runtime received, oldest first.
inline QList<QJsonObject> argsOfCalls(const RuntimeKnobs& knobs, const QString& op = QString())
{
    QList<QJsonObject> out;
    for (const QJsonObject& entry : op.isEmpty() ? knobs.calls() : knobs.callsOf(op))
        out.append(entry.value(QStringLiteral("request")).toObject().value(QStringLiteral("args")).toObject());
    return out;
}

inline QJsonObject lastArgs(const RuntimeKnobs& knobs)
{
    const QList<QJsonObject> all = argsOfCalls(knobs);
    return all.isEmpty() ? QJsonObject() : all.last();
}

// An engine whose UTC clock the test may fix.
class ClockedEngine : public WalletEngine
{
public:
    using WalletEngine::WalletEngine;
    QDateTime fixedNow;

protected:
    QDateTime currentUtcTime() const override
    {
        return fixedNow.isValid() ? fixedNow : WalletEngine::currentUtcTime();
    }
};

// Every account and lock signal of an engine as "kind:key" text, in order.
class EngineSignals : public QObject
{
public:
    explicit EngineSignals(WalletEngine* engine)
    {
        connect(engine, &WalletEngine::accountAdded, this,
                [this](const WalletAccount& a) { events << QStringLiteral("added:") + a.accountId; });
        connect(engine, &WalletEngine::accountUpdated, this,
                [this](const WalletAccount& a) { events << QStringLiteral("updated:") + a.accountId; });
        connect(engine, &WalletEngine::accountRemoved, this,
                [this](const QString& id) { events << QStringLiteral("removed:") + id; });
        connect(engine, &WalletEngine::walletLocked, this, [this] { events << QStringLiteral("locked"); });
        connect(engine, &WalletEngine::walletUnlocked, this, [this] { events << QStringLiteral("unlocked"); });
        connect(engine, &WalletEngine::error, this, [this](const QString& text) { errors << text; });
    }
    QStringList events;
    QStringList errors;
    void clear()
    {
        events.clear();
        errors.clear();
    }
};

// Refreshes the engine's balances until `done` holds. A refresh skips an
// address whose last request is still out, so one refresh just after another
// poll may ask nothing, and the next round is a polling interval away.
template <class Done> bool refreshBalancesUntil(WalletEngine& engine, Done done, int timeoutMs = 15000)
{
    return QTest::qWaitFor(
        [&] {
            engine.refreshBalances();
            return done();
        },
        timeoutMs);
}

inline QString lastErrorOf(WalletEngine& engine)
{
    return engine.lastErrorText();
}

inline void setWalletEncryption(bool on, const QString& password = QStringLiteral("correct horse"))
{
    QSettings settings;
    settings.clear();
    settings.sync();
    if (on) {
        QVERIFY(WalletSecuritySettings::setTransferPassword(password));
        QSettings flags;
        flags.setValue(QStringLiteral("WalletQt/security/walletEncryptionEnabled"), true);
        flags.sync();
        QVERIFY(WalletSecuritySettings::walletEncryptionEnabled());
    }
}

// Opens the store at `file` and creates one account per label, in order,
// appending each to `created` when given. A step that fails records a test
// failure with the engine's last error and ends the helper.
inline void openWithAccounts(WalletEngine& engine, const QString& file, const QStringList& labels,
                             QList<WalletAccount>* created = nullptr)
{
    QVERIFY2(engine.openWallet(file), qPrintable(lastErrorOf(engine)));
    const qsizetype before = engine.listAccounts().size();
    for (const QString& label : labels) {
        const WalletAccount account = engine.createAccount(label, 4099);
        QVERIFY2(!account.accountId.isEmpty(), qPrintable(lastErrorOf(engine)));
        if (created)
            created->append(account);
    }
    QCOMPARE(engine.listAccounts().size(), before + labels.size());
}

// One test case's ground for a wallet engine on the stand-in runtime: a
// private folder, the runtime's knobs, and settings cleared with wallet
// encryption off. Built in init() and dropped in cleanup(), so every case
// starts with an empty call log and fault plan.
class EngineFixture
{
public:
    EngineFixture()
    {
        QVERIFY(work.isValid());
        setWalletEncryption(false);
    }
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    QString path(const QString& name) const { return QDir(work.path()).filePath(name); }
    QString storePath(const QString& folder = QStringLiteral("store")) const
    {
        return path(folder + QStringLiteral("/wallets.json"));
    }
    void openWithAccounts(WalletEngine& engine, const QStringList& labels,
                          QList<WalletAccount>* created = nullptr) const
    {
        ::openWithAccounts(engine, storePath(), labels, created);
    }

    QTemporaryDir work{TestEnvironment::tempDir() + QStringLiteral("/engine-XXXXXX")};
    RuntimeKnobs knobs;
};
