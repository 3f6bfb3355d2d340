// Kills a wallet file write at every step. One clean run under strace records
// the file-changing system calls in order (see TracedRun). Then each step in
// turn is killed by SIGKILL on entry. After every kill the file must be
// the complete old one or the complete new one, and nothing left beside it
// that holds secret keys may be readable by others.

#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"

#include "KeystoreFiles.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TracedRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

namespace {

QByteArray walletsFile(const QStringList& addresses)
{
    QJsonArray wallets;
    for (const QString& address : addresses)
        wallets.append(QJsonObject{{"address", address}, {"public_key_hex", "aa11"}, {"secret_key_hex", "5ec12e7"}});
    return QJsonDocument(QJsonObject{{"format", "velmora.wallets"}, {"version", 2}, {"wallets", wallets}}).toJson();
}

// A keystore in the format the class writes, with a small iteration count
// (read back from the file) so that each run costs little.
QByteArray quickKeystore(const QByteArray& payload, const QString& password)
{
    const int iterations = 1000;
    const QByteArray salt = EncryptedKeystore::randomBytes(16);
    return QJsonDocument(sealedDocument(EncryptedKeystore::deriveKey(password, salt, iterations), salt, iterations,
                                        payload))
        .toJson();
}

QJsonObject parsed(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

class KilledWriteTest : public QObject
{
    Q_OBJECT

    QString m_strace;

    using Outcome = TracedRun::Outcome;

    Outcome runTraced(const QStringList& helperArgs, const QString& kill, QStringList* calls, QString* output)
    {
        return TracedRun::run({m_strace, QStringLiteral(WRITE_STEP_HELPER), helperArgs, {}}, kill, calls,
                              output);
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        QVERIFY2(!m_strace.isEmpty(), "strace is needed (scripts/deps installs it)");
    }

    void everyStepLeavesOldOrNew_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wallets import, replace") << "replace";
        QTest::newRow("wallets import, merge") << "merge";
        QTest::newRow("keystore save") << "keystore";
        QTest::newRow("address book save") << "book";
    }
    void everyStepLeavesOldOrNew()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir(TestEnvironment::tempDir() + QStringLiteral("/killed-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("data"));
        const QString source = dir.filePath(QStringLiteral("incoming.json"));
        const QString password = QStringLiteral("killed write");
        const QString newAddress = QStringLiteral("velm1qpzry9x8gf2tvdw0");
        QString target;
        QStringList helperArgs;
        bool secrets = true;
        QByteArray old;

        if (kind == QLatin1String("replace") || kind == QLatin1String("merge")) {
            target = QDir(folder).filePath(QStringLiteral("wallets.json"));
            old = walletsFile({QStringLiteral("velm1old")});
            writeBytes(source, walletsFile({QStringLiteral("velm1new")}));
            helperArgs = QStringList{QStringLiteral("import"), source, target, kind};
        } else if (kind == QLatin1String("keystore")) {
            target = QDir(folder).filePath(QStringLiteral("keystore.json"));
            old = quickKeystore("old payload", password);
            QVERIFY(!old.isEmpty());
            helperArgs = QStringList{QStringLiteral("keystore-save"), target, password, QStringLiteral("new payload")};
        } else {
            target = QDir(folder).filePath(QStringLiteral("address_book.json"));
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(AddressBook::writeContactsFile(target, {Contact{QStringLiteral("Old"), QStringLiteral("velm1qqqqqqqqqq"),
                                                                    QString(), QDateTime::currentDateTimeUtc()}}));
            old = readBytes(target);
            helperArgs = QStringList{QStringLiteral("book-add"), target, QStringLiteral("New"), newAddress};
        }
        const auto reset = [&] {
            QDir(folder).removeRecursively();
            writeBytes(target, old);
            return QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        };

        // What the completed write gives; the keystore's nonce is new each
        // time, so it is recognised by what it opens to.
        const auto isNew = [&](const QByteArray& bytes) {
            if (kind == QLatin1String("replace"))
                return parsed(bytes) == parsed(walletsFile({QStringLiteral("velm1new")}));
            if (kind == QLatin1String("merge"))
                return parsed(bytes) == parsed(walletsFile({QStringLiteral("velm1old"), QStringLiteral("velm1new")}));
            if (kind == QLatin1String("keystore")) {
                writeBytes(dir.filePath(QStringLiteral("probe.json")), bytes);
                EncryptedKeystore probe;
                QByteArray payload;
                return probe.load(dir.filePath(QStringLiteral("probe.json"))) && probe.unlock(password, payload) &&
                       payload == "new payload";
            }
            QList<Contact> contacts;
            writeBytes(dir.filePath(QStringLiteral("probe.json")), bytes);
            return AddressBook::readContactsFile(dir.filePath(QStringLiteral("probe.json")), contacts) &&
                   contacts.size() == 2 && contacts.last().address == newAddress;
        };

        // A file left in the folder that others could read; empty when none.
        const auto readableLeftover = [&] {
            if (!secrets)
                return QString();
            for (const QFileInfo& left :
                 QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
                const int mode = modeOf(left.absoluteFilePath());
                if (mode & 077)
                    return QStringLiteral("%1 is mode %2").arg(left.fileName()).arg(mode, 0, 8);
            }
            return QString();
        };

        QVERIFY(reset());
        QStringList steps;
        QString output;
        QVERIFY2(runTraced(helperArgs, QString(), &steps, &output) == Outcome::Completed, qPrintable(output));
        QVERIFY2(isNew(readBytes(target)), "the clean run did not write the new file");
        QVERIFY2(readableLeftover().isEmpty(), qPrintable(readableLeftover()));
        // The new file appears by a rename; a recording without one missed the write.
        QVERIFY2(steps.indexOf(QRegularExpression(QStringLiteral("rename(at2?)?#\\d+"))) >= 0,
                 qPrintable(steps.join(QLatin1Char(' '))));

        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps.at(i);
            QVERIFY(reset());
            QStringList calls;
            const Outcome outcome = runTraced(helperArgs, step, &calls, &output);
            QVERIFY2(
                outcome == Outcome::Killed,
                qPrintable(QStringLiteral("step %1 (%2) was not killed: %3").arg(i + 1).arg(step, output)));
            // The run went as the clean one did, up to the step and no further.
            QCOMPARE(calls, steps.mid(0, i + 1));
            const QByteArray now = readBytes(target);
            QVERIFY2(now == old || isNew(now),
                     qPrintable(QStringLiteral("killed at %1: the file is neither old nor new:\n%2")
                                    .arg(step, QString::fromUtf8(now))));
            const QString leftover = readableLeftover();
            QVERIFY2(leftover.isEmpty(), qPrintable(QStringLiteral("killed at %1: %2").arg(step, leftover)));
        }
    }
};

VELMORA_TEST_GUILESS_MAIN(KilledWriteTest)
#include "KilledWriteTest.moc"
