#include "app/DataDirManager.h"
#include "app/MainMenus.h"

#include "FakePrompts.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "TestFiles.h"

using namespace TestFiles;

namespace {

QByteArray walletsFile(const QStringList& addresses)
{
    QJsonArray wallets;
    for (const QString& a : addresses)
        wallets.append(QJsonObject{{"address", a}, {"public_key_hex", "aa"}, {"secret_key_hex", "bb"}});
    return QJsonDocument(QJsonObject{{"format", "velmora.wallets"}, {"version", 2}, {"wallets", wallets}}).toJson();
}

} // namespace

class WalletsMenuTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_source;

    QString target() const { return DataDirManager().getWalletsFilePath(); }

private Q_SLOTS:
    void init()
    {
        QFile::remove(target());
        for (const QString& f : QDir(TestEnvironment::dataDir()).entryList({"*.backup*", "*.bak"}, QDir::Files))
            QFile::remove(QDir(TestEnvironment::dataDir()).filePath(f));
        m_source = m_dir.filePath(QStringLiteral("incoming.json"));
        writeBytes(m_source, walletsFile({"velm1aaaa", "velm1bbbb"}));
    }

    void declinedWarningOpensNoChooser_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("import") << true;
        QTest::newRow("export") << false;
    }
    void declinedWarningOpensNoChooser()
    {
        QFETCH(bool, import);
        writeBytes(target(), walletsFile({"velm1cccc"}));
        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::No);
        import ? menus.importWallets() : menus.exportWallets();
        QCOMPARE(prompts.titles(), QStringList{import ? "Import Wallets" : "Export Wallets"});
    }

    void importFlows_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("choice"); // index in the conflict question; -1 when it is not asked
        QTest::addColumn<bool>("reopens");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("summaryStart");
        QTest::newRow("no existing file: no question, no backup")
            << false << -1 << true
            << QStringList{"Import Wallets", "Select wallets.json to import", "Import Successful"}
            << "Successfully imported 2 wallet(s).";
        QTest::newRow("cancel in the conflict question")
            << true << 2 << true << QStringList{"Import Wallets", "Select wallets.json to import", "Wallets Already Exist"}
            << "";
        QTest::newRow("merge with a duplicate and a backup")
            << true << 1 << true
            << QStringList{"Import Wallets", "Select wallets.json to import", "Wallets Already Exist", "Import Successful"}
            << "Successfully imported 1 wallet(s).\n1 duplicate(s) skipped.\n\nBackup created:\n";
        QTest::newRow("written but cannot be reopened")
            << false << -1 << false
            << QStringList{"Import Wallets", "Select wallets.json to import", "Import Failed"}
            << "Successfully imported 2 wallet(s).\n\nThe wallets file was written, but the wallet could not open it:"
               "\n\nfailed to parse wallet store";
    }
    void importFlows()
    {
        QFETCH(bool, existing);
        QFETCH(int, choice);
        QFETCH(bool, reopens);
        QFETCH(QStringList, titles);
        QFETCH(QString, summaryStart);
        const QByteArray before = walletsFile({"velm1AAAA"}); // the same account, in other case
        if (existing)
            writeBytes(target(), before);

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        QStringList opened;
        int refreshed = 0;
        menus.setStoreOpener([&](const QString& path, QString* error) {
            opened << path;
            if (!reopens)
                *error = QStringLiteral("  failed to parse wallet store \n");
            return reopens;
        });
        menus.setRefresh([&] { ++refreshed; });

        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes).answer(PromptKind::OpenFile, m_source);
        if (choice >= 0)
            prompts.answer(PromptKind::Question, choice); // a question box with three buttons
        if (titles.last() == QLatin1String("Import Successful"))
            prompts.answer(PromptKind::Information, QMessageBox::Ok);
        if (titles.last() == QLatin1String("Import Failed"))
            prompts.answer(PromptKind::Critical, QMessageBox::Ok);

        menus.importWallets();
        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().at(1).text, QDir::homePath());
        if (choice >= 0) {
            const FakePrompts::Shown& q = prompts.shown().at(2);
            QCOMPARE(q.informativeText, QStringLiteral("How would you like to proceed?"));
            QCOMPARE(q.buttons.mid(0, 2), (QStringList{"Replace (backup created)", "Merge (no duplicates)"}));
        }
        if (choice == 2) {
            QCOMPARE(readBytes(target()), before);
            QVERIFY(opened.isEmpty());
            return;
        }
        QVERIFY(prompts.shown().last().text.startsWith(summaryStart));
        QCOMPARE(opened, QStringList{target()});
        QCOMPARE(refreshed, 1);
        const QJsonArray wallets = QJsonDocument::fromJson(readBytes(target())).object().value("wallets").toArray();
        QCOMPARE(wallets.size(), 2);
    }

    void invalidSourceIsRefused()
    {
        writeBytes(m_source, R"({"version": 2, "wallets": [{"address": "velm1a"}]})");
        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes)
            .answer(PromptKind::OpenFile, m_source)
            .answer(PromptKind::Critical, QMessageBox::Ok);
        menus.importWallets();
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Import Failed"));
        QVERIFY(prompts.shown().last().text.startsWith(QStringLiteral("Invalid wallet file:\n")));
        QVERIFY(!QFile::exists(target()));
    }

    void exportFlows_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<QString>("destination"); // @S names the source itself
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("lastText");
        QTest::newRow("no wallets file") << false << "" << QStringList{"Export Wallets", "Export Failed"}
                                         << "Source wallet file does not exist";
        QTest::newRow("chooser cancelled") << true << "" << QStringList{"Export Wallets", "Export wallets.json"} << "";
        QTest::newRow("exported") << true << "out.json"
                                  << QStringList{"Export Wallets", "Export wallets.json", "Export Successful"}
                                  << "Wallet exported to:\n@D\n\nKeep this file secure.";
        QTest::newRow("onto the source") << true << "@S"
                                         << QStringList{"Export Wallets", "Export wallets.json", "Export Failed"}
                                         << "Destination is the source wallet file";
    }
    void exportFlows()
    {
        QFETCH(bool, sourceExists);
        QFETCH(QString, destination);
        QFETCH(QStringList, titles);
        QFETCH(QString, lastText);
        const QByteArray content = walletsFile({"velm1cccc"});
        if (sourceExists)
            writeBytes(target(), content);
        if (destination == QLatin1String("@S"))
            destination = target();
        else if (!destination.isEmpty())
            destination = m_dir.filePath(destination);
        lastText.replace(QLatin1String("@D"), destination);

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes);
        if (sourceExists)
            prompts.answer(PromptKind::SaveFile, destination);
        if (titles.last() == QLatin1String("Export Failed"))
            prompts.answer(sourceExists ? PromptKind::Critical : PromptKind::Warning, QMessageBox::Ok);
        if (titles.last() == QLatin1String("Export Successful"))
            prompts.answer(PromptKind::Information, QMessageBox::Ok);

        menus.exportWallets();
        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.pending(), 0);
        if (!lastText.isEmpty())
            QCOMPARE(prompts.shown().last().text, lastText);
        if (sourceExists) {
            QCOMPARE(prompts.shown().at(1).text, QDir::homePath() + QStringLiteral("/wallets.json"));
            QCOMPARE(readBytes(target()), content); // the canonical file survives every path
        }
        if (titles.last() == QLatin1String("Export Successful"))
            QCOMPARE(readBytes(destination), content);
    }
};

VELMORA_TEST_MAIN(WalletsMenuTest)
#include "WalletsMenuTest.moc"
