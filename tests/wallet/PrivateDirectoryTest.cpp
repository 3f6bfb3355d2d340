#include "wallet/PrivateDirectory.h"

#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TestFiles;

class PrivateDirectoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What is in the way decides; each folder made is 0700 whatever the umask.
    void make_data()
    {
        QTest::addColumn<QString>("planted"); // what lies at "x" beforehand
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QStringList>("ownerOnly"); // folders that end 0700
        QTest::newRow("nothing: the folder and its parents") << "" << 022 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("a umask that takes the owner's bits") << "" << 0277 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("an open umask") << "" << 0 << true << QStringList{"x", "x/y", "x/y/z"};
        QTest::newRow("a 0755 parent is left as it is") << "folder" << 022 << true << QStringList{"x/y", "x/y/z"};
        QTest::newRow("a file in the way") << "file" << 022 << false << QStringList();
        QTest::newRow("a dangling link in the way") << "dangling" << 022 << false << QStringList();
        QTest::newRow("a link to a folder is followed") << "link" << 022 << true << QStringList{"x/y", "x/y/z"};
    }
    void make()
    {
        QFETCH(QString, planted);
        QFETCH(int, umask);
        QFETCH(bool, made);
        QFETCH(QStringList, ownerOnly);
        QTemporaryDir dir;
        const QString x = dir.filePath("x");
        const QString elsewhere = dir.filePath("elsewhere");
        if (planted == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(x));
            QCOMPARE(::chmod(QFile::encodeName(x).constData(), 0755), 0);
        } else if (planted == QLatin1String("file")) {
            writeBytes(x, "x");
        } else if (planted == QLatin1String("dangling")) {
            QVERIFY(QFile::link(elsewhere, x));
        } else if (planted == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, x));
        }
        const mode_t previous = ::umask(mode_t(umask));
        const bool result = PrivateDirectory::make(dir.filePath("x/y/z"));
        ::umask(previous);
        QCOMPARE(result, made);
        QCOMPARE(QFileInfo(dir.filePath("x/y/z")).isDir(), made);
        for (const QString& folder : ownerOnly)
            QCOMPARE(modeOf(dir.filePath(folder)), 0700);
        if (planted == QLatin1String("folder"))
            QCOMPARE(modeOf(x), 0755);
        if (planted == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(elsewhere)); // nothing made through the link
    }

    void emptyPathIsNoFolder() { QVERIFY(!PrivateDirectory::make(QString())); }

    // Named once per folder and run, and only when group or others may write.
    void openFolderIsNamedOnce()
    {
        QTemporaryDir dir;
        const QString open = dir.filePath("open");
        const QString closed = dir.filePath("closed");
        QVERIFY(QDir().mkpath(open));
        QVERIFY(QDir().mkpath(closed));
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0755), 0);
        QVERIFY(PrivateDirectory::othersCanWrite(open));
        QVERIFY(!PrivateDirectory::othersCanWrite(closed));
        QVERIFY(!PrivateDirectory::othersCanWrite(dir.filePath("missing")));
        LogCapture log;
        for (int i = 0; i < 3; ++i) {
            QVERIFY(PrivateDirectory::make(open));
            QVERIFY(PrivateDirectory::make(closed));
        }
        QCOMPARE(log.texts(QtWarningMsg).size(), 1);
        QVERIFY(log.texts(QtWarningMsg).first().endsWith(open));
        QCOMPARE(modeOf(open), 0777);
    }
};

VELMORA_TEST_GUILESS_MAIN(PrivateDirectoryTest)
#include "PrivateDirectoryTest.moc"
