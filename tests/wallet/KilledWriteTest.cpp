// Kills a wallet file write at every step: strace delivers SIGKILL on entry
// to the Nth file-changing system call, for N = 1, 2, ... until a run gets
// through. After every kill the file must be the complete old one or the
// complete new one, and nothing left beside it that holds secret keys may be
// readable by others.

#include "wallet/AddressBook.h"
#include "wallet/EncryptedKeystore.h"

#include "TestEnvironment.h"
#include "KeystoreFiles.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

namespace {

// Every call that changes a file or a folder entry. A kill on entry to one
// leaves exactly the state after the one before it.
const char kChangingCalls[] = "write,pwrite64,writev,fsync,fdatasync,fchmod,fchmodat,chmod,ftruncate,"
                              "rename,renameat,renameat2,unlink,unlinkat,link,linkat";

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

    // Runs the helper under strace with the kill planned for call `n`.
    // Returns 1 when it completed, 0 when it was killed, -1 otherwise.
    int runKilledAt(int n, const QStringList& helperArgs, QString* output)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QString set = QString::fromLatin1(kChangingCalls);
        QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                         QStringLiteral("-e"), QStringLiteral("trace=") + set, QStringLiteral("-e"),
                         QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(set).arg(n), QStringLiteral("--"),
                         QStringLiteral(WRITE_STEP_HELPER)};
        args += helperArgs;
        process.start(m_strace, args);
        if (!process.waitForFinished(30000))
            return -1;
        *output = QString::fromLocal8Bit(process.readAll());
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return 1;
        if (process.exitStatus() == QProcess::CrashExit ||
            (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 128 + 9))
            return 0;
        return -1;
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
            secrets = false;
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(AddressBook::writeContactsFile(target, {Contact{QStringLiteral("Old"), QStringLiteral("velm1qqqqqqqqqq"),
                                                                    QString(), QDateTime::currentDateTimeUtc()}}));
            old = readBytes(target);
            helperArgs = QStringList{QStringLiteral("book-add"), target, QStringLiteral("New"), newAddress};
        }
        const auto reset = [&] {
            QDir(folder).removeRecursively();
            writeBytes(target, old);
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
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

        int kills = 0;
        bool completed = false;
        for (int n = 1; n <= 200 && !completed; ++n) {
            reset();
            QString output;
            const int outcome = runKilledAt(n, helperArgs, &output);
            QVERIFY2(outcome >= 0, qPrintable(QStringLiteral("run %1 failed: %2").arg(n).arg(output)));
            completed = outcome == 1;
            if (!completed)
                ++kills;
            const QByteArray now = readBytes(target);
            QVERIFY2(now == old || isNew(now),
                     qPrintable(QStringLiteral("killed at call %1: the file is neither old nor new:\n%2")
                                    .arg(n)
                                    .arg(QString::fromUtf8(now))));
            if (completed)
                QVERIFY2(isNew(now), qPrintable(QStringLiteral("completed at call %1 with the old file").arg(n)));
            if (secrets) {
                for (const QFileInfo& left : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
                    QVERIFY2((modeOf(left.absoluteFilePath()) & 077) == 0,
                             qPrintable(QStringLiteral("killed at call %1: %2 is mode %3")
                                            .arg(n)
                                            .arg(left.fileName())
                                            .arg(modeOf(left.absoluteFilePath()), 0, 8)));
                }
            }
        }
        QVERIFY2(completed, "the write never got through");
        // A write of a few steps at least; fewer would mean the kills missed it.
        QVERIFY2(kills >= 4, qPrintable(QStringLiteral("only %1 kills").arg(kills)));
    }
};

VELMORA_TEST_GUILESS_MAIN(KilledWriteTest)
#include "KilledWriteTest.moc"
