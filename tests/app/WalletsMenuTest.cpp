/*
 * Drives the wallet import and export actions of MainMenus against the test data folder, with
 * FakePrompts answering each dialog from a script of answers and recording what was shown. Each
 * test writes the files it needs, builds a DataDirManager, a QMainWindow and a MainMenus, queues
 * answers, calls importWallets or exportWallets, and then checks the shown prompts, any answers
 * left unused and the bytes of the canonical wallets file, its backups and the export destination.
 * init runs before every test: it clears the wallets file and its backup and temporary files, then
 * rewrites the two-wallet import source. Tests that hand MainMenus a WalletEngine through
 * setWalletEngine also check which store that engine has open afterwards.
 */
#include "app/DataDirManager.h"
#include "app/MainMenus.h"

#include "EngineTestSupport.h"
#include "FakePrompts.h"
#include "KeyExportGate.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

#include "TestFiles.h"

using namespace TestFiles;

namespace {

// The labels of the engine's accounts in the order listAccounts returns them, so a test can tell
// which store the engine has open.
QStringList labelsOf(const WalletEngine& engine)
{
    QStringList labels;
    for (const WalletAccount& account : engine.listAccounts())
        labels << account.label;
    return labels;
}

// Builds a version 2 wallets file in the "velmora.wallets" format, with one entry per address.
// Every entry gets the same placeholder key hex, so entries differ only by address.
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
    // Path of incoming.json inside m_dir. m_dir lives as long as the test object, so a file one
    // test writes there stays for the next test unless it is rewritten.
    QString m_source;

    // A new DataDirManager is built on each call, so the path is always the canonical wallets.json
    // that MainMenus resolves for itself.
    QString target() const { return DataDirManager().getWalletsFilePath(); }

private Q_SLOTS:
    void init()
    {
        setWalletEncryption(false); // clears the settings: no transfer password, no flags
        // Backups and the hidden temporary file left by an earlier test would otherwise stay in
        // the shared data folder. QDir::Hidden is needed so that the dot-named .wallets.json.tmp
        // is listed.
        QFile::remove(target());
        for (const QString& f : QDir(TestEnvironment::dataDir())
                                    .entryList({"*.backup*", "*.bak", "wallets.json.bak.*", ".wallets.json.tmp"},
                                               QDir::Files | QDir::Hidden))
            QFile::remove(QDir(TestEnvironment::dataDir()).filePath(f));
        m_source = m_dir.filePath(QStringLiteral("incoming.json"));
        // Two addresses, so an import that meets no existing file reports 2 wallets.
        writeBytes(m_source, walletsFile({"velm1aaaa", "velm1bbbb"}));
    }

    void declinedWarningOpensNoChooser_data()
    {
        QTest::addColumn<bool>("import");
        QTest::newRow("import") << true;
        QTest::newRow("export") << false;
    }
    // When the opening warning is answered No, that warning is the only prompt shown: no file
    // chooser and no summary follow, for import and export alike.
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
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("summaryStart");
        QTest::newRow("no existing file: no question, no backup")
            << false << -1
            << QStringList{"Import Wallets", "Select wallets.json to import", "Import Successful"}
            << "Successfully imported 2 wallet(s).";
        QTest::newRow("cancel in the conflict question")
            << true << 2 << QStringList{"Import Wallets", "Select wallets.json to import", "Wallets Already Exist"}
            << "";
        // Merge trace: the existing file holds velm1AAAA and the source holds velm1aaaa and
        // velm1bbbb. The two spellings of aaaa count as one account, so 1 wallet is imported, 1
        // duplicate is skipped, and the file ends up with 2 entries.
        QTest::newRow("merge with a duplicate and a backup")
            << true << 1
            << QStringList{"Import Wallets", "Select wallets.json to import", "Wallets Already Exist", "Import Successful"}
            << "Successfully imported 1 wallet(s).\n1 duplicate(s) skipped.\n\nBackup created:\n";
    }
    void importFlows()
    {
        QFETCH(bool, existing);
        QFETCH(int, choice);
        QFETCH(QStringList, titles);
        QFETCH(QString, summaryStart);
        const QByteArray before = walletsFile({"velm1AAAA"}); // the same account, in other case
        if (existing)
            writeBytes(target(), before);

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        int refreshed = 0;
        menus.setRefresh([&] { ++refreshed; });

        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes).answer(PromptKind::OpenFile, m_source);
        if (choice >= 0)
            prompts.answer(PromptKind::Question, choice); // a question box with three buttons
        // The success box is scripted only for rows that reach it. Otherwise the check that no
        // answers are pending would fail on the unused answer.
        if (titles.last() == QLatin1String("Import Successful"))
            prompts.answer(PromptKind::Information, QMessageBox::Ok);

        menus.importWallets();
        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.pending(), 0);
        // The second prompt is the open-file chooser; its text is compared with the home folder.
        QCOMPARE(prompts.shown().at(1).text, QDir::homePath());
        if (choice >= 0) {
            // The third prompt is the conflict question. Only its first two button labels are
            // compared, so the label at index 2 (cancel) is left free.
            const FakePrompts::Shown& q = prompts.shown().at(2);
            QCOMPARE(q.informativeText, QStringLiteral("How would you like to proceed?"));
            QCOMPARE(q.buttons.mid(0, 2), (QStringList{"Replace (backup created)", "Merge (no duplicates)"}));
        }
        // Cancelling the conflict question must leave the file byte for byte as it was and must
        // not trigger a refresh.
        if (choice == 2) {
            QCOMPARE(readBytes(target()), before);
            QCOMPARE(refreshed, 0);
            return;
        }
        // Only the start of the summary is compared, because the merge row's summary ends with a
        // backup path that is not known in advance.
        QVERIFY(prompts.shown().last().text.startsWith(summaryStart));
        QCOMPARE(refreshed, 1);
        const QJsonArray wallets = QJsonDocument::fromJson(readBytes(target())).object().value("wallets").toArray();
        // Both rows that write end with two entries: two wallets imported into no file, or
        // velm1AAAA kept with velm1bbbb merged in.
        QCOMPARE(wallets.size(), 2);
    }

    // Replace over a store with accounts, through the real engine and the
    // stand-in runtime: the accounts are the imported ones, the backup holds
    // the old file and the summary names it. A merge would keep the old ones.
    void replaceOverNonEmptyStore()
    {
        // The source lives in its own temporary folder, apart from the data folder the import
        // writes into.
        QTemporaryDir elsewhere(TestEnvironment::tempDir() + QStringLiteral("/source-XXXXXX"));
        QVERIFY(elsewhere.isValid());
        const QString source = elsewhere.filePath(QStringLiteral("wallets.json"));
        {
            // This second engine is destroyed at the end of the inner block, before the menu reads
            // its file.
            WalletEngine other(nullptr);
            QVERIFY2(other.openWallet(source), qPrintable(lastErrorOf(other)));
            QVERIFY(!other.createAccount(QStringLiteral("Imported"), 4099).accountId.isEmpty());
        }
        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(target()), qPrintable(lastErrorOf(engine)));
        QVERIFY(!engine.createAccount(QStringLiteral("Main"), 4099).accountId.isEmpty());
        QVERIFY(!engine.createAccount(QStringLiteral("Savings"), 4099).accountId.isEmpty());
        // The store as it stood before the import; the backup must hold exactly these bytes.
        const QByteArray before = readBytes(target());

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        menus.setWalletEngine(&engine);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes)
            .answer(PromptKind::OpenFile, source)
            .answer(PromptKind::Question, 0) // "Replace (backup created)"
            .answer(PromptKind::Information, QMessageBox::Ok);
        menus.importWallets();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Import Successful"));
        const QString text = prompts.shown().last().text;
        const QString marker = QStringLiteral("\n\nBackup created:\n");
        QVERIFY2(text.startsWith(QStringLiteral("Successfully imported 1 wallet(s).") + marker), qPrintable(text));
        // The backup path is everything after the marker; it must sit next to the target with a
        // ".bak." suffix.
        const QString backup = text.mid(text.indexOf(marker) + marker.size());
        QVERIFY2(backup.startsWith(target() + QStringLiteral(".bak.")), qPrintable(backup));
        QCOMPARE(readBytes(backup), before);
        // The backup keeps owner-only permissions, 0600.
        QCOMPARE(modeOf(backup), 0600);
        // The engine now lists only the imported account, so it reopened the replaced file instead
        // of keeping Main and Savings.
        QCOMPARE(labelsOf(engine), QStringList{"Imported"});
        // The files are compared as JSON objects, so a difference only in formatting does not fail
        // the check.
        QCOMPARE(readObject(target()), readObject(source));
    }

    // A file the importer accepts but the runtime refuses is never "recovered"
    // into an empty store: the previous file comes back from the import's
    // backup and the previous store is open again; with no earlier file the
    // imported one stays as written. Either way the menu says the import failed.
    void refusedImportNeverEmptiesTheStore_data()
    {
        QTest::addColumn<QJsonValue>("version");
        QTest::addColumn<bool>("existing");
        // The integer 3 and the string "2" pass the menu's own check of the file, but the runtime
        // refuses both with the unsupported-version message.
        QTest::newRow("version 3 over a store with accounts") << QJsonValue(3) << true;
        QTest::newRow("version \"2\" over a store with accounts") << QJsonValue("2") << true;
        QTest::newRow("version 3 over no store") << QJsonValue(3) << false;
        QTest::newRow("version \"2\" over no store") << QJsonValue("2") << false;
    }
    void refusedImportNeverEmptiesTheStore()
    {
        QFETCH(QJsonValue, version);
        QFETCH(bool, existing);
        const QJsonObject refused{
            {"format", "velmora.wallets"},
            {"version", version},
            {"wallets", QJsonArray{QJsonObject{
                            {"address", "velm1imported"}, {"public_key_hex", "aa"}, {"secret_key_hex", "bb"}}}}};
        writeBytes(m_source, QJsonDocument(refused).toJson());

        WalletEngine engine(nullptr);
        QByteArray before;
        if (existing) {
            QVERIFY2(engine.openWallet(target()), qPrintable(lastErrorOf(engine)));
            QVERIFY(!engine.createAccount(QStringLiteral("Main"), 4099).accountId.isEmpty());
            QVERIFY(!engine.createAccount(QStringLiteral("Savings"), 4099).accountId.isEmpty());
            before = readBytes(target());
        }

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        menus.setWalletEngine(&engine);
        int refreshed = 0;
        menus.setRefresh([&] { ++refreshed; });
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes).answer(PromptKind::OpenFile, m_source);
        // The conflict question is asked only when there is an existing file to conflict with.
        if (existing)
            prompts.answer(PromptKind::Question, 0); // "Replace (backup created)"
        prompts.answer(PromptKind::Critical, QMessageBox::Ok);
        menus.importWallets();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Import Failed"));
        const QString text = prompts.shown().last().text;
        QVERIFY2(text.startsWith(QStringLiteral("The wallet could not open the imported wallets.json.\n\n"
                                                "unsupported wallets.json version: ")),
                 qPrintable(text));
        // The refresh callback still runs exactly once, even though the import failed.
        QCOMPARE(refreshed, 1);
        const QDir data(TestEnvironment::dataDir());
        // No file matching wallets.json.corrupt.* may appear. If one does, the whole folder
        // listing is printed to show what was left behind.
        QVERIFY2(data.entryList({"wallets.json.corrupt.*"}, QDir::Files).isEmpty(),
                 qPrintable(data.entryList(QDir::Files | QDir::Hidden).join(", ")));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral(".wallets.json.tmp"))));
        // With an earlier store, the old bytes, their 0600 permissions and the old accounts all
        // come back, and the engine is loaded again.
        if (existing) {
            QCOMPARE(readBytes(target()), before);
            QVERIFY2(text.contains(QStringLiteral("The previous wallets.json was restored from the backup:\n") +
                                   target() + QStringLiteral(".bak.")),
                     qPrintable(text));
            QVERIFY(engine.isLoaded());
            QCOMPARE(labelsOf(engine), (QStringList{"Main", "Savings"}));
            QCOMPARE(modeOf(target()), 0600);
        } else {
            // With no earlier store, the refused file stays exactly as written, and the engine
            // stays unloaded with no accounts.
            QCOMPARE(readObject(target()), refused);
            QVERIFY(!engine.isLoaded());
            QVERIFY(engine.listAccounts().isEmpty());
        }
    }

    void invalidSourceIsRefused()
    {
        // Unlike walletsFile, this source has no format field and no key fields. It is refused
        // with "Invalid wallet file" before anything is written, so the target that init removed
        // is still absent.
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
        // With no wallets file, the export fails right after the warning, and no save chooser is
        // shown.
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
        // Placeholders: @S becomes the canonical file, a bare name goes inside m_dir, and an empty
        // string stays empty, which the save chooser returns to mean cancel.
        if (destination == QLatin1String("@S"))
            destination = target();
        else if (!destination.isEmpty())
            destination = m_dir.filePath(destination);
        // @D in the expected text is replaced by the resolved destination, e.g. "Wallet exported
        // to:\n<m_dir>/out.json\n\nKeep this file secure."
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
            // The save chooser's text is compared with wallets.json in the home folder.
            QCOMPARE(prompts.shown().at(1).text, QDir::homePath() + QStringLiteral("/wallets.json"));
            QCOMPARE(readBytes(target()), content); // the canonical file survives every path
        }
        if (titles.last() == QLatin1String("Export Successful"))
            QCOMPARE(readBytes(destination), content);
    }

    // The export copies every secret key: a locked store keeps them, and the
    // transfer password guards them as it guards a send.
    void exportNeedsAnUnlockedStoreAndTheTransferPassword_data()
    {
        // KeyExportGate::addRows builds the data rows from these three title lists; the test reads
        // each row back through KeyExportGate::begin.
        KeyExportGate::addRows({"Export Wallets"}, {"Export wallets.json", "Export Successful"},
                               {"Export Wallets", "Export Failed"});
    }
    void exportNeedsAnUnlockedStoreAndTheTransferPassword()
    {
        const auto [locked, entry, titles] = KeyExportGate::begin();
        WalletEngine engine(nullptr);
        openWithAccounts(engine, target(), {QStringLiteral("Main")});
        if (locked)
            engine.lockWallet();
        // Confirms that the engine's locked flag matches the row before the menu is exercised.
        QCOMPARE(engine.locked, locked);
        const QByteArray content = readBytes(target());
        const QString destination = m_dir.filePath(QStringLiteral("exported.json"));
        // m_dir outlives single tests, so the destination is removed first; the existence checks
        // below then reflect this run only.
        QFile::remove(destination);

        DataDirManager dirs;
        QMainWindow window;
        MainMenus menus(&window, &dirs);
        menus.setWalletEngine(&engine);
        FakePrompts prompts;
        prompts.answer(PromptKind::Warning, QMessageBox::Yes);
        KeyExportGate::scriptPassword(prompts, titles, entry);
        if (titles.contains(QLatin1String("Export wallets.json")))
            prompts.answer(PromptKind::SaveFile, destination);
        // The locked-store failure is answered as a Warning box here, unlike the Critical box used
        // when the destination is the source.
        if (titles.last() == QLatin1String("Export Failed"))
            prompts.answer(PromptKind::Warning, QMessageBox::Ok);
        if (titles.last() == QLatin1String("Export Successful"))
            prompts.answer(PromptKind::Information, QMessageBox::Ok);

        menus.exportWallets();
        QCOMPARE(prompts.titles(), titles);
        QCOMPARE(prompts.pending(), 0);
        KeyExportGate::checkPrompts(prompts, titles,
                                    QStringLiteral("Enter transfer password to export wallets.json:"));
        if (titles.last() == QLatin1String("Export Failed"))
            QCOMPARE(prompts.shown().last().text,
                     QStringLiteral("Wallet store is locked. Unlock it to export keys."));
        if (titles.last() == QLatin1String("Export Successful"))
            QCOMPARE(readBytes(destination), content);
        else
            QVERIFY(!QFileInfo::exists(destination));
        // The store file must keep its bytes on every path, whether locked, refused or exported.
        QCOMPARE(readBytes(target()), content);
    }
};

VELMORA_TEST_MAIN(WalletsMenuTest)
#include "WalletsMenuTest.moc"
