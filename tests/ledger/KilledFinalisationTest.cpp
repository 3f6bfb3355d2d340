// Kills a finalisation at every write to the database file and its journal.
// One clean run under strace records the writes in order (see TracedRun);
// then each in turn is killed on entry. After every kill the file holds the
// old row with its pending credit or the final row with exactly its
// AVAILABLE credit, and a monitor run on it afterwards ends with the latter.

#include "FinalisationScript.h"
#include "TestEnvironment.h"
#include "TracedRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "old", "new", or what the file holds instead.
QString outcome(const QString& path)
{
    WalletDatabase db(path);
    if (!db.initialize())
        return QStringLiteral("unreadable");
    const WalletTx row = db.getTransaction(FinalisationScript::Hash);
    QStringList entries;
    for (const LedgerEntry& e : db.getLedgerEntries(FinalisationScript::Hash))
        entries << QStringLiteral("%1:%2:%3").arg(e.accountId, e.type).arg(e.delta);
    const QString pendingIn = QStringLiteral("%1:PENDING_IN:250").arg(FinalisationScript::Account);
    const QString available = QStringLiteral("%1:AVAILABLE:250").arg(FinalisationScript::Account);
    if (row.state == TxState::Confirmed && entries == QStringList{pendingIn})
        return QStringLiteral("old");
    if (row.state == TxState::Final && entries == QStringList{available})
        return QStringLiteral("new");
    return row.state + QLatin1Char(' ') + entries.join(QLatin1Char(','));
}

} // namespace

class KilledFinalisationTest : public QObject
{
    Q_OBJECT

    QString m_strace;

private Q_SLOTS:
    void initTestCase()
    {
        m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!m_strace.isEmpty(), "strace is needed (scripts/deps installs it)");
    }

    void everyWriteLeavesOldOrNew()
    {
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/killed-XXXXXX"));
        QVERIFY(dir.isValid());
        // strace matches the paths as the process names them.
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const QString seeded = QDir(folder).filePath(QStringLiteral("seeded.db"));
        const QString target = QDir(folder).filePath(QStringLiteral("wallet.db"));
        {
            WalletDatabase db(seeded);
            QVERIFY(db.initialize());
            QVERIFY(FinalisationScript::seed(db));
        }
        QCOMPARE(outcome(seeded), QStringLiteral("old"));
        const auto reset = [&] {
            QFile::remove(target);
            QFile::remove(target + QStringLiteral("-journal"));
            return QFile::copy(seeded, target);
        };
        const TracedRun::Run run{m_strace,
                                 QStringLiteral(FINALISATION_WRITE_STEP),
                                 {target},
                                 {target, target + QStringLiteral("-journal")}};

        QVERIFY(reset());
        QStringList steps;
        QString output;
        QVERIFY2(TracedRun::run(run, QString(), &steps, &output) == TracedRun::Outcome::Completed,
                 qPrintable(output));
        QCOMPARE(outcome(target), QStringLiteral("new"));
        // The finalisation writes the database itself; a recording without
        // such a write missed it.
        QVERIFY2(!steps.filter(QStringLiteral("write")).isEmpty(), qPrintable(steps.join(QLatin1Char(' '))));

        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps.at(i);
            QVERIFY(reset());
            QStringList calls;
            const TracedRun::Outcome killed = TracedRun::run(run, step, &calls, &output);
            QVERIFY2(
                killed == TracedRun::Outcome::Killed,
                qPrintable(QStringLiteral("step %1 (%2) was not killed: %3").arg(i + 1).arg(step, output)));
            // The run went as the clean one did, up to the step and no further.
            QCOMPARE(calls, steps.mid(0, i + 1));
            const QString left = outcome(target);
            QVERIFY2(left == QLatin1String("old") || left == QLatin1String("new"),
                     qPrintable(QStringLiteral("killed at %1 (step %2): %3").arg(step).arg(i + 1).arg(left)));
            QVERIFY(FinalisationScript::runMonitorOn(target));
            QCOMPARE(outcome(target), QStringLiteral("new"));
        }
    }
};

VELMORA_TEST_GUILESS_MAIN(KilledFinalisationTest)
#include "KilledFinalisationTest.moc"
