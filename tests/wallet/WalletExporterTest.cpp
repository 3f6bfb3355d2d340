/*
 * Exercises WalletExporter against real files in a fresh temporary directory for each test. init
 * writes a one-wallet JSON source at data/wallets.json with owner-only mode, and cleanup deletes
 * the whole directory. Each test calls canExport or exportWallets, then checks the returned
 * success flag, error text and exported path, and the bytes and mode left on disk. Rows cover a
 * missing or directory source, new and replaced destinations, a refused existing destination, a
 * destination that reaches the source under another name, and file-system failures, and the
 * failing cases check the source bytes afterwards.
 */
#include "wallet/WalletExporter.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"

using namespace TestFiles;

namespace {

// Exact bytes of the source file; copies are compared against it byte for byte, so any
// reformatting during export would fail the tests.
const QByteArray kWallets = "{\"version\":2,\"wallets\":[{\"address\":\"velm1a\",\"secret_key_hex\":\"bb\"}]}";

} // namespace

// m_dir is created in init and deleted in cleanup, so path() and source() are only usable between
// those two calls.
class WalletExporterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    QString path(const QString& name) const { return QDir(m_dir->path()).filePath(name); }
    QString source() const { return path(QStringLiteral("data/wallets.json")); }

private Q_SLOTS:
    void init()
    {
        // QTemporaryDir replaces the XXXXXX with a unique name under the environment's temp
        // folder, so tests and runs never share files.
        m_dir = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/export-XXXXXX"));
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("data")));
        writeBytes(source(), kWallets);
        // Owner read and write only, mode 0600; destinationIsSource checks this mode is still in
        // place after a refused export.
        QVERIFY(QFile::setPermissions(source(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void canExport_data()
    {
        QTest::addColumn<QString>("sourceName");
        // Rows with an empty prefix expect canExport to return true and the export to succeed.
        QTest::addColumn<QString>("errorPrefix"); // empty: exportable
        QTest::newRow("existing file") << "data/wallets.json" << "";
        QTest::newRow("missing file") << "data/absent.json" << "Source wallet file does not exist";
        // The data folder exists but is not a readable file; the error carries a reason after the
        // fixed lead, and the trailing space marks that.
        QTest::newRow("directory") << "data" << "Source wallet file is not readable: ";
    }
    void canExport()
    {
        QFETCH(QString, sourceName);
        QFETCH(QString, errorPrefix);
        WalletExporter exporter;
        QString error;
        QCOMPARE(exporter.canExport(path(sourceName), error), errorPrefix.isEmpty());
        // A lead ending in a space marks errors that append a variable reason, so only the prefix
        // and a non-empty remainder are checked; any other lead must match the whole text.
        if (errorPrefix.endsWith(QLatin1Char(' '))) {
            QVERIFY2(error.startsWith(errorPrefix) && error.size() > errorPrefix.size(), qPrintable(error));
        } else {
            QCOMPARE(error, errorPrefix);
        }

        // The export itself reports the same reason and makes no copy.
        const WalletExporter::ExportResult result = exporter.exportWallets(path(sourceName), path("out.json"), true);
        QCOMPARE(result.success, errorPrefix.isEmpty());
        // The export must report exactly the text canExport put into error, and out.json may exist
        // only when the export succeeded.
        QCOMPARE(result.error, error);
        QCOMPARE(QFile::exists(path("out.json")), errorPrefix.isEmpty());
    }

    void exportCopiesBytesAndOwnerOnlyMode_data()
    {
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("new destination") << false;
        QTest::newRow("replaced destination") << true;
    }
    void exportCopiesBytesAndOwnerOnlyMode()
    {
        QFETCH(bool, destinationExists);
        const QString destination = path(QStringLiteral("backup/wallets.json"));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("backup")));
        if (destinationExists) {
            writeBytes(destination, "older export");
            // The old file gets mode 0644, so the 0600 check below shows that the export does not
            // inherit the replaced file's wider mode.
            QVERIFY(QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        WalletExporter exporter;
        const WalletExporter::ExportResult result = exporter.exportWallets(source(), destination, true);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.exportedPath, destination);
        QCOMPARE(readBytes(destination), kWallets);
        // 0600 in octal, owner read and write only, for both a new destination and one that
        // replaced a 0644 file.
        QCOMPARE(modeOf(destination), 0600);
        QCOMPARE(readBytes(source()), kWallets);
    }

    void existingDestinationWithoutOverwrite()
    {
        const QString destination = path(QStringLiteral("out.json"));
        writeBytes(destination, "keep me");
        WalletExporter exporter;
        // overwrite is false and the destination exists, so the export is refused and must leave
        // both files as they were and exportedPath empty.
        const WalletExporter::ExportResult result = exporter.exportWallets(source(), destination, false);
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Destination file already exists (use overwrite=true to replace)"));
        QVERIFY(result.exportedPath.isEmpty());
        QCOMPARE(readBytes(destination), QByteArray("keep me"));
        QCOMPARE(readBytes(source()), kWallets);
    }

    // Removing the destination first would delete the canonical file when both
    // names reach it.
    void destinationIsSource_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("same path") << "same" << true;
        QTest::newRow("same path, no overwrite") << "same" << false;
        // The dot segments lead back to the same file, so comparing the two path strings as
        // written would not show that they match.
        QTest::newRow("other spelling") << "spelling" << true;
        QTest::newRow("symbolic link") << "symlink" << true;
        // A hard link is a second directory entry for the same file rather than a link to resolve,
        // yet the row still expects the refusal.
        QTest::newRow("hard link") << "hardlink" << true;
    }
    void destinationIsSource()
    {
        QFETCH(QString, kind);
        QFETCH(bool, overwrite);
        QString destination = source();
        if (kind == QLatin1String("spelling")) {
            destination = path(QStringLiteral("data/../data/./wallets.json"));
        } else if (kind == QLatin1String("symlink")) {
            destination = path(QStringLiteral("link.json"));
            QVERIFY(QFile::link(source(), destination));
        } else if (kind == QLatin1String("hardlink")) {
            destination = path(QStringLiteral("hard.json"));
            // QFile offers no call for hard links, so POSIX link() is used; it returns 0 on
            // success.
            QCOMPARE(::link(QFile::encodeName(source()).constData(), QFile::encodeName(destination).constData()), 0);
        }
        WalletExporter exporter;
        const WalletExporter::ExportResult result = exporter.exportWallets(source(), destination, overwrite);
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Destination is the source wallet file"));
        QCOMPARE(readBytes(source()), kWallets);
        // In every row, reading through destination reads the source file itself, so it must still
        // hold the original bytes.
        QCOMPARE(readBytes(destination), kWallets);
        QCOMPARE(modeOf(source()), 0600);
    }

    void fileSystemFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        // The directory holds an entry, so it cannot be removed before the copy, and that removal
        // step yields the error.
        QTest::newRow("destination is a non-empty directory") << "directory" << "Cannot remove existing destination file";
        QTest::newRow("destination folder is a file") << "folderIsFile" << "Failed to copy wallet file";
    }
    void fileSystemFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QString destination;
        if (kind == QLatin1String("directory")) {
            destination = path(QStringLiteral("dir"));
            QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("dir/inside")));
        } else {
            // A regular file named plain sits where the destination's folder should be, so
            // plain/wallets.json cannot be created and the copy step fails.
            writeBytes(path(QStringLiteral("plain")), "x");
            destination = path(QStringLiteral("plain/wallets.json"));
        }
        WalletExporter exporter;
        const WalletExporter::ExportResult result = exporter.exportWallets(source(), destination, true);
        QVERIFY(!result.success);
        QCOMPARE(result.error, error);
        QVERIFY(result.exportedPath.isEmpty());
        QCOMPARE(readBytes(source()), kWallets);
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletExporterTest)
#include "WalletExporterTest.moc"
