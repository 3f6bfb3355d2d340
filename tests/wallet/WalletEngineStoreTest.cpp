// Opening, recovery and lock state of the wallet engine, run through the
// stand-in runtime.

#include "EngineTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>

namespace {

// The permission bits as the system keeps them.
int fileMode(const QString& path)
{
    // POSIX stat is used instead of QFileInfo permissions so the exact octal mode, such as 0600,
    // can be compared as a number.
    struct stat info;
    // A path that cannot be stat'ed yields -1, which matches no expected mode, so a missing file
    // fails the comparison rather than reading an unfilled struct.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask drops the file-type bits and keeps only the permission, setuid, setgid and sticky
    // bits. For example, an owner-only regular file with st_mode 0100600 gives 0600.
    return int(info.st_mode & 07777);
}

// What a canonical empty store holds, written out by hand: the stamps are
// taken from the file itself and checked for shape separately.
QByteArray expectedEmptyStore(const QString& stamp)
{
    // Both created_at and updated_at receive the same stamp, so a fresh store is expected to write
    // one time for both. The comparison is byte for byte, so key order, four-space indentation,
    // the empty wallets array split over two lines and the trailing newline all matter.
    return QStringLiteral("{\n"
                          "    \"created_at\": \"%1\",\n"
                          "    \"default\": null,\n"
                          "    \"format\": \"velmora.wallets\",\n"
                          "    \"updated_at\": \"%1\",\n"
                          "    \"version\": 2,\n"
                          "    \"wallets\": [\n"
                          "    ]\n"
                          "}\n")
        .arg(stamp)
        .toUtf8();
}

// Reads the created_at value out of raw store bytes. When the key is absent the match is empty and
// captured(1) gives an empty string, which then fails the caller's shape check.
QString stampOf(const QByteArray& store)
{
    // Only the first created_at occurrence is taken; the template writes the same stamp into
    // updated_at, so comparing against expectedEmptyStore also checks that field.
    const QRegularExpression re(QStringLiteral("\"created_at\": \"([^\"]*)\""));
    return re.match(QString::fromUtf8(store)).captured(1);
}

// Lists only regular files whose names start with the corrupt-backup prefix, sorted by name.
// Folders with matching names, planted by the copy-failure tests, are left out, so they are never
// counted as backups.
QStringList backupsIn(const QString& directory)
{
    return QDir(directory).entryList({QStringLiteral("wallets.json.corrupt.*")}, QDir::Files, QDir::Name);
}

} // namespace

// Qt Test calls init before and cleanup after every test function and every data row, so each
// case, including each row of a data-driven test, gets a fresh fixture.
class WalletEngineStoreTest : public QObject
{
    Q_OBJECT

private:
    // Owned per case. Store paths, runtime knobs, fault plans and recorded calls come from here
    // and do not carry over between cases, because init replaces the fixture and cleanup destroys
    // it.
    std::unique_ptr<EngineFixture> fixture;

private Q_SLOTS:
    void init() { fixture = std::make_unique<EngineFixture>(); }

    void cleanup() { fixture.reset(); }

    // Opening a path whose folders do not exist must create them and write the canonical empty
    // store with owner-only permissions. It must emit exactly one unlocked event and no error, and
    // call the runtime for init_store and then list_wallets, in that order.
    void openOnMissingFileWritesCanonicalEmptyStore()
    {
        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        // The nested/deeper argument puts the store two folders below anything that exists yet, so
        // the open has to create intermediate directories.
        const QString path = fixture->storePath(QStringLiteral("nested/deeper"));
        QVERIFY(!QFileInfo::exists(path));

        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));

        const QByteArray bytes = TestFiles::readBytes(path);
        const QString stamp = stampOf(bytes);
        // The stamp must be UTC to the second with a Z suffix, for example 2024-01-01T00:00:00Z.
        // Only after that shape check is it substituted into the template for the byte comparison.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(stamp).hasMatch(),
                 qPrintable(stamp));
        QCOMPARE(bytes, expectedEmptyStore(stamp));
        QCOMPARE(fileMode(path), 0600);
        QVERIFY(engine.isLoaded());
        QVERIFY(!engine.locked);
        // walletFilePath and walletDir are stored as absolute paths, whatever form of path was
        // passed to openWallet.
        QCOMPARE(engine.walletFilePath, QFileInfo(path).absoluteFilePath());
        QCOMPARE(engine.walletDir, QFileInfo(path).absolutePath());
        QCOMPARE(seen.events, QStringList{QStringLiteral("unlocked")});
        QVERIFY(seen.errors.isEmpty());
        QCOMPARE(fixture->knobs.ops(),
                 (QStringList{QStringLiteral("init_store"), QStringLiteral("list_wallets")}));
        // The first recorded call, init_store, must carry the absolute store path under
        // wallet_file, so the runtime never resolves a relative path on its own.
        QCOMPARE(argsOfCalls(fixture->knobs).first().value(QStringLiteral("wallet_file")).toString(),
                 QFileInfo(path).absoluteFilePath());
    }

    // The first write of a store replaces a link planted at its name, even a
    // dangling one, instead of creating a file wherever the link points.
    void firstWriteReplacesAPlantedLink()
    {
        const QString path = fixture->storePath();
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        const QString elsewhere = fixture->path(QStringLiteral("elsewhere/wallets.json"));
        QVERIFY(QDir().mkpath(QFileInfo(elsewhere).absolutePath()));
        // QFile::link creates the link at path pointing to elsewhere, which does not exist yet, so
        // the planted link dangles.
        QVERIFY(QFile::link(elsewhere, path));

        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));
        // The store name must now be a regular file and not a symbolic link.
        QVERIFY(!QFileInfo(path).isSymLink());
        // If the first write had followed the link, the file would have appeared at elsewhere.
        QVERIFY(!QFileInfo::exists(elsewhere));
        QCOMPARE(fileMode(path), 0600);
        QCOMPARE(TestFiles::readObject(path).value(QStringLiteral("format")).toString(),
                 QStringLiteral("velmora.wallets"));
    }

    // A backup that cannot be read back is reported, and the refused file is
    // left as the import wrote it: never moved aside for an empty store.
    void reopenAfterImportWithALostBackup()
    {
        const QString path = fixture->storePath();
        WalletEngine engine(nullptr);
        openWithAccounts(engine, path, {QStringLiteral("Main")});
        // A version-3 document is written over the store after a good open, so the reopen is
        // refused as unsupported rather than treated as unreadable.
        const QByteArray refused = R"({"format": "velmora.wallets", "version": 3, "wallets": []})";
        TestFiles::writeBytes(path, refused);
        // No file is ever created at this backup path, so restoring the previous store cannot
        // succeed.
        const QString lost = path + QStringLiteral(".bak.gone");

        QVERIFY(!engine.reopenAfterImport(path, lost));
        const QString text = lastErrorOf(engine);
        // The composite error starts with the refusal, then says that the restore failed. It ends
        // with the backup path after a newline, so the caller can show where the old data would
        // be.
        QVERIFY2(text.startsWith(QStringLiteral("unsupported wallets.json version: 3")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("The previous wallets.json could not be restored (")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("its backup is kept at:\n") + lost), qPrintable(text));
        QCOMPARE(TestFiles::readBytes(path), refused);
        // A refused version is not treated as corruption, so no corrupt backup is taken and the
        // refused bytes stay on disk unchanged.
        QVERIFY(backupsIn(QFileInfo(path).absolutePath()).isEmpty());
        // The store that was open stays as it was in memory.
        QVERIFY(engine.isLoaded());
        QCOMPARE(engine.listAccounts().size(), 1);
    }

    // Opening a store that already exists must not rewrite it. The bytes and the modification time
    // stay the same, and no corrupt backup appears.
    void openLeavesExistingStoreByteIdentical()
    {
        const QString path = fixture->storePath();
        QByteArray before;
        {
            // The block destroys the first engine before the second opens the same file, so only
            // one engine holds the store at a time.
            WalletEngine first(nullptr);
            openWithAccounts(first, path, {QStringLiteral("Main"), QStringLiteral("Savings")});
            before = TestFiles::readBytes(path);
        }
        QVERIFY(before.contains("Savings"));
        // Taken before the second open, so any rewrite, even one with identical bytes, would
        // change the time and fail the comparison below.
        const QDateTime modified = QFileInfo(path).lastModified();

        WalletEngine engine(nullptr);
        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));
        QCOMPARE(TestFiles::readBytes(path), before);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
        QCOMPARE(engine.listAccounts().size(), 2);
        QVERIFY(backupsIn(QFileInfo(path).absolutePath()).isEmpty());
    }

    void openFailsWhenTheDirectoryCannotBeMade()
    {
        // A regular file where the store's folder would go.
        const QString blocker = fixture->path(QStringLiteral("blocker"));
        TestFiles::writeBytes(blocker, "x");
        // The store's folder would sit under a regular file, so creating the directory is bound to
        // fail.
        const QString path = blocker + QStringLiteral("/store/wallets.json");

        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        QVERIFY(!engine.openWallet(path));
        const QString expected =
            QStringLiteral("Failed to create wallet data directory: %1").arg(QFileInfo(path).absolutePath());
        QCOMPARE(lastErrorOf(engine), expected);
        QCOMPARE(seen.errors, QStringList{expected});
        QVERIFY(!engine.isLoaded());
        // The directory is prepared before any runtime call, so a failure here makes no runtime
        // calls at all.
        QVERIFY(fixture->knobs.ops().isEmpty());
    }

    // Each row sets the file's content, an optional fault plan for the runtime, whether the open
    // should succeed, whether a corrupt backup should exist, a pattern for the final lastError and
    // how many error signals are expected.
    void recovery_data()
    {
        QTest::addColumn<QByteArray>("content");   // what the wallets file holds before the open
        QTest::addColumn<QJsonObject>("faults");   // the runtime's fault plan
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<QString>("errorPattern"); // regular expression for lastError after the open
        QTest::addColumn<int>("errorSignals");

        // A well-formed canonical store, used where the fault plan, not the file content, drives
        // the outcome.
        const QByteArray valid = expectedEmptyStore(QStringLiteral("2024-01-01T00:00:00Z"));

        // Unparsable JSON is recovered. One error signal reports the first failure, and lastError
        // ends empty because the open then succeeds.
        QTest::newRow("garbage JSON is backed up and replaced")
            << QByteArray("{\"wallets\": [ not json") << QJsonObject() << true << true << QString("^$") << 1;
        // Structurally wrong content, with wallets as a number instead of a list, is recovered the
        // same way as unparsable text.
        QTest::newRow("wallets not a list is backed up and replaced")
            << QByteArray("{\"wallets\": 5}") << QJsonObject() << true << true << QString("^$") << 1;
        // Recovery is started by the failure details as well as the message, and the upper-case
        // text shows the match ignores case. This fault has a third argument of 1, and the open
        // succeeds after recovery, unlike the row at the end.
        QTest::newRow("INVALID JSON in capitals in the details starts recovery")
            << valid
            << QJsonObject{{"init_store", Fault::failure("Store rejected.", "INVALID JSON at byte 3", 1)}}
            << true << true << QString("^$") << 1;
        // A failure that does not speak of unreadable data leaves the file and its folder
        // untouched. The runtime's message becomes lastError unchanged.
        QTest::newRow("an unrelated failure does not recover")
            << valid << QJsonObject{{"init_store", Fault::failure("Disk quota exceeded.")}} << false << false
            << QString("^Disk quota exceeded\\.$") << 1;
        // Without the third argument the failure is seen again after the backup. The open fails,
        // but the backup and the fresh store remain. The final text joins the recovery note, the
        // backup path and the runtime message with blank lines, and two error signals are expected
        // instead of one.
        QTest::newRow("a second failure after recovery keeps the backup and says so")
            << valid << QJsonObject{{"init_store", Fault::failure("Failed to parse wallet store: invalid json")}}
            << false << true
            << QString("^Recovered unreadable wallets\\.json to a fresh store, but backend initialization still failed\\.\\n"
                       "Backup saved at: .*/wallets\\.json\\.corrupt\\.\\d{8}T\\d{6}Z\\.bak\\n\\n"
                       "Failed to parse wallet store: invalid json$")
            << 2;
    }
    void recovery()
    {
        QFETCH(QByteArray, content);
        QFETCH(QJsonObject, faults);
        QFETCH(bool, opens);
        QFETCH(bool, backedUp);
        QFETCH(QString, errorPattern);
        QFETCH(int, errorSignals);

        const QString path = fixture->storePath();
        TestFiles::writeBytes(path, content);
        // An empty plan is skipped, so rows without faults run against the runtime's normal
        // behaviour.
        if (!faults.isEmpty())
            planAll(fixture->knobs, faults);

        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        QCOMPARE(engine.openWallet(path), opens);

        const QString error = lastErrorOf(engine);
        QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
        // The composite texts are stored, not emitted again.
        QCOMPARE(seen.errors.size(), errorSignals);
        QCOMPARE(engine.isLoaded(), opens);

        const QStringList backups = backupsIn(QFileInfo(path).absolutePath());
        if (!backedUp) {
            QVERIFY(backups.isEmpty());
            // With no backup the wallets file must still hold exactly what the row wrote.
            QCOMPARE(TestFiles::readBytes(path), content);
            return;
        }
        QCOMPARE(backups.size(), 1);
        const QString backup = QFileInfo(path).dir().filePath(backups.first());
        // The backup name carries a UTC stamp to the second: eight date digits, T, six time digits
        // and Z.
        QVERIFY2(QRegularExpression(QStringLiteral("^wallets\\.json\\.corrupt\\.\\d{8}T\\d{6}Z\\.bak$"))
                     .match(backups.first())
                     .hasMatch(),
                 qPrintable(backups.first()));
        QCOMPARE(TestFiles::readBytes(backup), content);
        // The backup gets the same owner-only permissions as the store, since it holds the same
        // data.
        QCOMPARE(fileMode(backup), 0600);
        // The wallets file is the fresh empty store, whatever the second attempt said.
        const QByteArray now = TestFiles::readBytes(path);
        // The fresh store's own stamp is read back first, because the real clock wrote it.
        QCOMPARE(now, expectedEmptyStore(stampOf(now)));
        QCOMPARE(fileMode(path), 0600);
        // When the second attempt still fails, the error must name the backup file so it can be
        // found.
        if (!opens)
            QVERIFY(error.contains(backup));
    }

    // With both backup names taken, recovery cannot copy the file. The error keeps the first
    // failure and adds why recovery failed, and the unreadable file stays as it was.
    void recoveryFailureIsReportedWithTheFirstError()
    {
        // Both candidate copy names are taken by folders, so the copy fails
        // and the unreadable file must stay exactly as it was.
        ClockedEngine engine(nullptr);
        // The fixed clock reads 2025-01-02 03:04:05.678 UTC, which gives the second-precision name
        // ...20250102T030405Z.bak and the millisecond fallback ...20250102T030405Z-678.bak.
        engine.fixedNow = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        const QString path = fixture->storePath();
        TestFiles::writeBytes(path, "not json at all");
        const QDir dir = QFileInfo(path).dir();
        // Folders, not files, take both candidate names, so the copy cannot create either one.
        QVERIFY(dir.mkpath(QStringLiteral("wallets.json.corrupt.20250102T030405Z.bak")));
        QVERIFY(dir.mkpath(QStringLiteral("wallets.json.corrupt.20250102T030405Z-678.bak")));

        EngineSignals seen(&engine);
        QVERIFY(!engine.openWallet(path));
        const QString error = lastErrorOf(engine);
        // Only the first failure is signalled; the composite text is only stored.
        QCOMPARE(seen.errors.size(), 1);
        const QString first = seen.errors.first();
        QVERIFY2(first.toLower().contains(QStringLiteral("failed to parse wallet store")), qPrintable(first));
        // The expected text is the first error, a blank line, then the backup failure naming the
        // last candidate tried, the millisecond name, followed by a reason.
        const QString prefix = QStringLiteral("%1\n\nAutomatic recovery failed: Failed to back up wallet store to %2: ")
                                   .arg(first, dir.filePath(QStringLiteral("wallets.json.corrupt.20250102T030405Z-678.bak")));
        QVERIFY2(error.startsWith(prefix), qPrintable(error));
        // Something must follow the colon, namely the reason the copy failed.
        QVERIFY(error.size() > prefix.size());
        QCOMPARE(TestFiles::readBytes(path), QByteArray("not json at all"));
        QVERIFY(!engine.isLoaded());
    }

    // A recovery or restore text built around a runtime's long failure fits
    // the start-up and import dialogs' 4 KiB as a whole, its marker last.
    void compositeFailureTextsAreCutWhole_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("start"); // how the text begins
        QTest::newRow("recovery impossible") << "recover, copy fails" << "Failed to parse wallet store: invalid json";
        QTest::newRow("recovered but still failing")
            << "recover, init fails again"
            << "Recovered unreadable wallets.json to a fresh store, but backend initialization still failed.";
        QTest::newRow("import refused, backup lost") << "reopen, backup lost" << "Store refused: ";
        QTest::newRow("import refused, backup restored") << "reopen, backup restored" << "Store refused: ";
    }
    // Whatever the flow, the final lastError must be at most 4096 UTF-8 bytes and end with the cut
    // marker exactly once.
    void compositeFailureTextsAreCutWhole()
    {
        QFETCH(QString, flow);
        QFETCH(QString, start);
        const QString path = fixture->storePath();
        const QDir dir = QFileInfo(path).dir();
        ClockedEngine engine(nullptr);
        engine.fixedNow = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        // 5000 ASCII characters alone exceed 4096 bytes, so the cut is always needed.
        const QString long4k = QString(5000, QLatin1Char('e'));
        bool failed = false;
        if (flow.startsWith(QLatin1String("recover"))) {
            TestFiles::writeBytes(path, "not json");
            // Blocks both backup names as in recoveryFailureIsReportedWithTheFirstError, giving
            // the recovery-impossible text; otherwise the copy succeeds and the second init
            // failure gives the recovered-but-failing text.
            if (flow.endsWith(QLatin1String("copy fails"))) {
                QVERIFY(dir.mkpath(QStringLiteral("wallets.json.corrupt.20250102T030405Z.bak")));
                QVERIFY(dir.mkpath(QStringLiteral("wallets.json.corrupt.20250102T030405Z-678.bak")));
            }
            fixture->knobs.plan(QStringLiteral("init_store"),
                                Fault::failure(QStringLiteral("Failed to parse wallet store: invalid json ") + long4k));
            failed = !engine.openWallet(path);
        } else {
            openWithAccounts(engine, path, {QStringLiteral("Main")});
            const QString backup = path + QStringLiteral(".bak");
            // Only the restored variant creates the backup, by copying the current store; in the
            // lost variant the backup path never exists.
            if (flow.endsWith(QLatin1String("restored")))
                QVERIFY(QFile::copy(path, backup));
            fixture->knobs.plan(QStringLiteral("init_store"),
                                Fault::failure(QStringLiteral("Store refused: ") + long4k, QString(), 1));
            failed = !engine.reopenAfterImport(path, backup);
        }
        QVERIFY(failed);
        const QString text = lastErrorOf(engine);
        QVERIFY2(text.startsWith(start), qPrintable(text.left(200)));
        const QByteArray shown = text.toUtf8();
        // Together with the next check, this puts the size between 4093 and 4096 bytes, so the cut
        // keeps nearly all of the allowance.
        QVERIFY2(shown.size() <= 4096, qPrintable(QString::number(shown.size())));
        QVERIFY2(shown.size() > 4096 - 4, qPrintable(QString::number(shown.size())));
        QVERIFY(text.endsWith(QStringLiteral("\n[cut at 4 KiB]")));
        // A single marker shows that only the whole composite was cut. Cutting the inner runtime
        // text as well would leave a second marker.
        QCOMPARE(text.count(QStringLiteral("[cut at 4 KiB]")), 1);
    }

    void twoRecoveriesInOneSecondGiveTwoBackups()
    {
        ClockedEngine engine(nullptr);
        // The fixed clock reads 03:04:05.042, so the millisecond suffix is zero-padded to three
        // digits, giving -042.
        engine.fixedNow = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5, 42), Qt::UTC);
        const QString path = fixture->storePath();
        const QDir dir = QFileInfo(path).dir();

        TestFiles::writeBytes(path, "first broken store");
        // Both opens succeed, and in the same second: the first backup takes the plain name and
        // the second falls back to the millisecond name.
        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));
        TestFiles::writeBytes(path, "second broken store");
        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));

        // The hyphen sorts before the dot, so the -042 name lists first even though it was written
        // second.
        QCOMPARE(backupsIn(dir.path()), (QStringList{QStringLiteral("wallets.json.corrupt.20250102T030405Z-042.bak"),
                                                     QStringLiteral("wallets.json.corrupt.20250102T030405Z.bak")}));
        QCOMPARE(TestFiles::readBytes(dir.filePath(QStringLiteral("wallets.json.corrupt.20250102T030405Z.bak"))),
                 QByteArray("first broken store"));
        QCOMPARE(TestFiles::readBytes(dir.filePath(QStringLiteral("wallets.json.corrupt.20250102T030405Z-042.bak"))),
                 QByteArray("second broken store"));
        for (const QString& name : backupsIn(dir.path()))
            QCOMPARE(fileMode(dir.filePath(name)), 0600);
        // The fresh store carries the engine's clock.
        QCOMPARE(TestFiles::readBytes(path), expectedEmptyStore(QStringLiteral("2025-01-02T03:04:05Z")));
    }

    void walletFromJson_data()
    {
        QTest::addColumn<QJsonObject>("wallet");
        QTest::addColumn<QString>("accountId");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("algId");
        QTest::addColumn<QString>("algName");
        QTest::addColumn<QByteArray>("publicKey");
        // An invalid value here means the account time should be the current UTC time, checked
        // against bounds in walletFromJson.
        QTest::addColumn<QDateTime>("createdAt"); // invalid: "now, in UTC"
        QTest::addColumn<bool>("isDefault");

        const QDateTime stamp(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);
        // Hex is accepted in mixed case, so 0aBcfF gives the bytes 0a bc ff. The secret_key_hex
        // entry must not reach the account, as checked in walletFromJson.
        QTest::newRow("complete object")
            << QJsonObject{{"wallet_id", "w-1"},       {"label", "Main"},
                           {"address", "velm1qqqqq"},  {"algorithm_id", 4097},
                           {"algorithm", "dilithium3"}, {"public_key_hex", "0aBcfF"},
                           {"created_at", "2024-05-06T07:08:09Z"}, {"is_default", true},
                           {"secret_key_hex", "ffff"}}
            << "w-1" << "Main" << "velm1qqqqq" << 4097 << "dilithium3" << QByteArray("\x0a\xbc\xff", 3) << stamp << true;
        // A wallet_id that is not a string is replaced by the address.
        QTest::newRow("numeric wallet_id falls back to the address")
            << QJsonObject{{"wallet_id", 7}, {"address", "velm1zzzzz"}, {"created_at", "2024-05-06T07:08:09Z"}}
            << "velm1zzzzz" << "" << "velm1zzzzz" << 0 << "" << QByteArray() << stamp << false;
        // An empty string wallet_id is kept as it is; only a non-string one triggers the address
        // fallback.
        QTest::newRow("empty wallet_id stays empty")
            << QJsonObject{{"wallet_id", ""}, {"address", "velm1zzzzz"}, {"created_at", "2024-05-06T07:08:09Z"}}
            << "" << "" << "velm1zzzzz" << 0 << "" << QByteArray() << stamp << false;
        // Types are not coerced: the string "yes" gives false for is_default, and the string
        // "4099" gives 0 for algorithm_id.
        QTest::newRow("missing created_at is now in UTC")
            << QJsonObject{{"wallet_id", "w-2"}, {"is_default", "yes"}, {"algorithm_id", "4099"}} << "w-2" << "" << ""
            << 0 << "" << QByteArray() << QDateTime() << false;
        // The expected bytes show characters that are not hex dropped: the zz and the space
        // vanish, leaving 01 02.
        QTest::newRow("unparsable created_at is now in UTC")
            << QJsonObject{{"wallet_id", "w-3"}, {"created_at", "yesterday"}, {"public_key_hex", "zz01 02"}} << "w-3"
            << "" << "" << 0 << "" << QByteArray("\x01\x02", 2) << QDateTime() << false;
        // Numbers, arrays and other non-strings in text fields give empty strings, and a numeric
        // algorithm name gives an empty algName.
        QTest::newRow("non-string fields are empty")
            << QJsonObject{{"wallet_id", "w-4"}, {"label", 5}, {"address", QJsonArray()}, {"algorithm", 1},
                           {"created_at", "2024-05-06T07:08:09Z"}}
            << "w-4" << "" << "" << 0 << "" << QByteArray() << stamp << false;
    }
    void walletFromJson()
    {
        QFETCH(QJsonObject, wallet);
        QFETCH(QString, accountId);
        QFETCH(QString, label);
        QFETCH(QString, address);
        QFETCH(int, algId);
        QFETCH(QString, algName);
        QFETCH(QByteArray, publicKey);
        QFETCH(QDateTime, createdAt);
        QFETCH(bool, isDefault);

        WalletEngine engine(nullptr);
        // The current time is read on both sides of the call, so a fallback createdAt can be
        // checked to lie between them.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const WalletAccount account = engine.walletFromJson(wallet);
        const QDateTime after = QDateTime::currentDateTimeUtc();

        QCOMPARE(account.accountId, accountId);
        QCOMPARE(account.label, label);
        QCOMPARE(account.address, address);
        QCOMPARE(account.algId, algId);
        QCOMPARE(account.algName, algName);
        QCOMPARE(account.publicKey, publicKey);
        // No row ever yields a secret key, even when the JSON carries one.
        QVERIFY(account.secretKey.isEmpty());
        QCOMPARE(account.isDefault, isDefault);
        if (createdAt.isValid()) {
            QCOMPARE(account.createdAt, createdAt);
        } else {
            QVERIFY(account.createdAt.isValid());
            QCOMPARE(account.createdAt.timeSpec(), Qt::UTC);
            QVERIFY(account.createdAt >= before && account.createdAt <= after);
        }
        // In every row lastUsedAt starts equal to createdAt, including the fallback time.
        QCOMPARE(account.lastUsedAt, account.createdAt);
    }

    void announcementOrder()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, fixture->storePath(),
                         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        const QList<WalletAccount> before = engine.listAccounts();
        QStringList idsInListOrder;
        for (const WalletAccount& account : before)
            idsInListOrder << account.accountId;

        // A rename announces every account as updated, in list order.
        EngineSignals seen(&engine);
        // Renaming one account announces every account as updated, in the order listAccounts
        // returned.
        QVERIFY(engine.renameAccount(before.at(1).accountId, QStringLiteral("Renamed")));
        QStringList updates;
        for (const QString& id : idsInListOrder)
            updates << QStringLiteral("updated:") + id;
        QCOMPARE(seen.events, updates);
        QCOMPARE(engine.getAccount(before.at(1).accountId).label, QStringLiteral("Renamed"));

        // A new account is added after the others are announced as updated.
        seen.clear();
        const WalletAccount created = engine.createAccount(QStringLiteral("D"), 4098);
        QVERIFY(!created.accountId.isEmpty());
        // The new account is announced as added only after all existing ones are announced as
        // updated.
        QCOMPARE(seen.events, updates + QStringList{QStringLiteral("added:") + created.accountId});

        // An answer with no "wallets" empties the list and announces only
        // removals, in ascending order of the id.
        seen.clear();
        // A successful answer whose result has no wallets key is read as an empty list, not as an
        // error.
        planAll(fixture->knobs, {{"list_wallets", Fault::raw({{"ok", true}, {"result", QJsonObject()}}, 1)}});
        QVERIFY(engine.reloadAccounts(true));
        // The removal order is by ascending id, not list order, and includes the account created
        // above.
        QStringList sortedIds = idsInListOrder + QStringList{created.accountId};
        std::sort(sortedIds.begin(), sortedIds.end());
        QStringList removals;
        for (const QString& id : sortedIds)
            removals << QStringLiteral("removed:") + id;
        QCOMPARE(seen.events, removals);
        QVERIFY(engine.listAccounts().isEmpty());

        // Without change signals the list is replaced silently.
        seen.clear();
        // The planted answer applied only to the previous reload, so this one reads all four
        // stored accounts again and announces none of them.
        QVERIFY(engine.reloadAccounts(false));
        QCOMPARE(engine.listAccounts().size(), 4);
        QVERIFY(seen.events.isEmpty());
    }

    void reloadSkipsNonObjectsAndKeepsTheListOnFailure()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, fixture->storePath(), {QStringLiteral("A")});

        planAll(
            fixture->knobs,
            {{"list_wallets",
              Fault::raw({{"ok", true},
                          {"result",
                           QJsonObject{{"wallets", QJsonArray{5, "x", QJsonObject{{"wallet_id", "w-9"}}}}}}},
                         1)}});
        QVERIFY(engine.reloadAccounts(false));
        QCOMPARE(engine.listAccounts().size(), 1);
        QCOMPARE(engine.listAccounts().first().accountId, QStringLiteral("w-9"));

        EngineSignals seen(&engine);
        planAll(fixture->knobs, {{"list_wallets", Fault::failure("list broke")}});
        // A failed list returns false, keeps the previous accounts, emits one error with the
        // runtime's message and no change events.
        QVERIFY(!engine.reloadAccounts(true));
        QCOMPARE(engine.listAccounts().first().accountId, QStringLiteral("w-9"));
        QCOMPARE(seen.errors, QStringList{QStringLiteral("list broke")});
        QVERIFY(seen.events.isEmpty());
        QCOMPARE(lastErrorOf(engine), QStringLiteral("list broke"));
    }

    // Runs the lock and unlock sequence once with encryption off and once with it on.
    void lockMatrix_data()
    {
        QTest::addColumn<bool>("encryption");
        QTest::newRow("encryption off") << false;
        QTest::newRow("encryption on") << true;
    }
    void lockMatrix()
    {
        QFETCH(bool, encryption);
        const QString password = QStringLiteral("correct horse");
        const QString path = fixture->storePath();
        {
            WalletEngine setup(nullptr);
            openWithAccounts(setup, path, {QStringLiteral("A"), QStringLiteral("B")});
        }
        // Encryption is switched before the engine under test opens, so the open sees the chosen
        // setting.
        setWalletEncryption(encryption, password);

        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);

        // Open: locked and announced with encryption, else unlocked.
        QVERIFY2(engine.openWallet(path), qPrintable(lastErrorOf(engine)));
        QCOMPARE(engine.locked, encryption);
        // A locked store exposes no accounts, though two are stored.
        QCOMPARE(engine.listAccounts().size(), encryption ? 0 : 2);
        QCOMPARE(seen.events, QStringList{encryption ? QStringLiteral("locked") : QStringLiteral("unlocked")});
        QVERIFY(lastErrorOf(engine).isEmpty());

        if (!encryption) {
            // A manual lock empties the list but keeps the store loaded.
            engine.lockWallet();
            QVERIFY(engine.locked);
            QVERIFY(engine.listAccounts().isEmpty());
            QVERIFY(engine.isLoaded());
            QCOMPARE(seen.events.last(), QStringLiteral("locked"));
            // Locking twice says nothing more.
            const int count = seen.events.size();
            engine.lockWallet();
            QCOMPARE(seen.events.size(), count);
        }

        // A wrong password only counts with encryption on.
        seen.clear();
        fixture->knobs.clearCalls();
        // Without encryption any password unlocks; with encryption the wrong one must fail.
        const bool wrongUnlocks = engine.unlockWallet(QStringLiteral("wrong password"));
        QCOMPARE(wrongUnlocks, !encryption);
        if (encryption) {
            QVERIFY(engine.locked);
            QCOMPARE(lastErrorOf(engine), QStringLiteral("Wallet password is incorrect."));
            QCOMPARE(seen.errors, QStringList{QStringLiteral("Wallet password is incorrect.")});
            // A wrong password is rejected without calling the runtime at all.
            QVERIFY(fixture->knobs.ops().isEmpty());
            QVERIFY(engine.unlockWallet(password));
        }
        QVERIFY(!engine.locked);
        QCOMPARE(engine.listAccounts().size(), 2);
        QCOMPARE(seen.events.last(), QStringLiteral("unlocked"));
        QVERIFY(lastErrorOf(engine).isEmpty());

        // Unlocking an unlocked store needs no runtime and ignores the password.
        fixture->knobs.clearCalls();
        seen.clear();
        QVERIFY(engine.unlockWallet(QString()));
        QVERIFY(fixture->knobs.ops().isEmpty());
        QVERIFY(seen.events.isEmpty());

        // A successful reopen ends as an open does, whatever the state before.
        QVERIFY(engine.openWallet(path));
        QCOMPARE(engine.locked, encryption);
        QCOMPARE(seen.events, QStringList{encryption ? QStringLiteral("locked") : QStringLiteral("unlocked")});
        // Encryption is switched back off so later tests start unencrypted.
        setWalletEncryption(false);
    }

    // Without encryption an empty password unlocks a manually locked store and restores its
    // accounts.
    void emptyPasswordUnlocksWithoutEncryption()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, fixture->storePath(), {QStringLiteral("A")});
        engine.lockWallet();
        QVERIFY(engine.unlockWallet(QString()));
        QCOMPARE(engine.listAccounts().size(), 1);
    }

    void unlockFailures_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("error");
        // Unlocking with no store loaded fails at once with this message.
        QTest::newRow("never opened") << false << QStringLiteral("No wallet store is loaded.");
        QTest::newRow("list fails") << true << QStringLiteral("cannot list");
    }
    void unlockFailures()
    {
        QFETCH(bool, open);
        QFETCH(QString, error);
        WalletEngine engine(nullptr);
        if (open) {
            openWithAccounts(engine, fixture->storePath(), {QStringLiteral("A")});
            engine.lockWallet();
            // The list failure is planned after locking, so the unlock's one list_wallets call
            // fails.
            planAll(fixture->knobs, {{"list_wallets", Fault::failure(error)}});
        }
        EngineSignals seen(&engine);
        fixture->knobs.clearCalls();
        QVERIFY(!engine.unlockWallet(QStringLiteral("anything")));
        QVERIFY(engine.locked);
        QVERIFY(engine.listAccounts().isEmpty());
        QCOMPARE(lastErrorOf(engine), error);
        QCOMPARE(seen.errors, QStringList{error});
        QVERIFY(seen.events.isEmpty());
        // A store that was never opened makes no runtime call; an opened one makes exactly one
        // list call.
        QCOMPARE(fixture->knobs.ops(), open ? QStringList{QStringLiteral("list_wallets")} : QStringList());
    }

    // Failing at init_store or at list_wallets, locked or unlocked, a failed reopen must keep the
    // first store.
    void failedReopenLeavesThePreviousStore_data()
    {
        QTest::addColumn<QJsonObject>("faults");
        QTest::addColumn<bool>("lockedBefore");
        QTest::newRow("init fails, unlocked") << QJsonObject{{"init_store", Fault::failure("no space left")}} << false;
        QTest::newRow("init fails, locked") << QJsonObject{{"init_store", Fault::failure("no space left")}} << true;
        QTest::newRow("list fails, unlocked") << QJsonObject{{"list_wallets", Fault::failure("no list")}} << false;
        QTest::newRow("list fails, locked") << QJsonObject{{"list_wallets", Fault::failure("no list")}} << true;
    }
    void failedReopenLeavesThePreviousStore()
    {
        QFETCH(QJsonObject, faults);
        QFETCH(bool, lockedBefore);

        WalletEngine engine(nullptr);
        const QString first = fixture->storePath(QStringLiteral("first"));
        openWithAccounts(engine, first, {QStringLiteral("A"), QStringLiteral("B")});
        if (lockedBefore)
            engine.lockWallet();
        const QList<WalletAccount> accounts = engine.listAccounts();

        planAll(fixture->knobs, faults);
        EngineSignals seen(&engine);
        // Opening a second path fails under the planned fault, yet path, lock state and accounts
        // stay as they were for the first store.
        QVERIFY(!engine.openWallet(fixture->storePath(QStringLiteral("second"))));
        QVERIFY(engine.isLoaded());
        QCOMPARE(engine.locked, lockedBefore);
        QCOMPARE(engine.walletFilePath, QFileInfo(first).absoluteFilePath());
        QCOMPARE(engine.walletDir, QFileInfo(first).absolutePath());
        QCOMPARE(engine.listAccounts().size(), accounts.size());
        // No lock or unlock event is emitted, only the single error.
        QVERIFY(seen.events.isEmpty());
        QCOMPARE(seen.errors.size(), 1);

        // The bridge is back on the first store too.
        fixture->knobs.clearPlan();
        fixture->knobs.clearCalls();
        // A locked first store is unlocked with an empty password, since encryption is off.
        if (lockedBefore)
            QVERIFY(engine.unlockWallet(QString()));
        QCOMPARE(engine.listAccounts().size(), 2);
        QVERIFY(engine.renameAccount(engine.listAccounts().first().accountId, QStringLiteral("Again")));
        // Every runtime call after the failed reopen must still point at the first store's
        // absolute path.
        for (const QJsonObject& args : argsOfCalls(fixture->knobs))
            QCOMPARE(args.value(QStringLiteral("wallet_file")).toString(),
                     QFileInfo(first).absoluteFilePath());
        // The rename is written to the first store's file.
        QVERIFY(TestFiles::readBytes(first).contains("Again"));
    }

    void unreadableAddressBookDoesNotFailTheOpen()
    {
        const QString path = fixture->storePath();
        // A broken address_book.json beside the store emits an error signal, but the open still
        // succeeds and lastError stays empty.
        TestFiles::writeBytes(QFileInfo(path).dir().filePath(QStringLiteral("address_book.json")), "{ broken");
        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        QVERIFY(engine.openWallet(path));
        QCOMPARE(seen.errors, QStringList{QStringLiteral("Failed to load address book.")});
        QVERIFY(lastErrorOf(engine).isEmpty());
        QCOMPARE(seen.events, QStringList{QStringLiteral("unlocked")});
    }

    void autoLock()
    {
        WalletEngine engine(nullptr);
        openWithAccounts(engine, fixture->storePath(), {QStringLiteral("A")});
        // Only a direct child named autoLockTimer is accepted, and it is idle until a timeout is
        // set.
        auto* timer = engine.findChild<QTimer*>(QStringLiteral("autoLockTimer"), Qt::FindDirectChildrenOnly);
        QVERIFY(timer);
        QVERIFY(!timer->isActive());

        engine.setAutoLockTimeout(2);
        QVERIFY(timer->isActive());
        // Two minutes become 120000 milliseconds on a single-shot timer.
        QCOMPARE(timer->interval(), 120000);
        QVERIFY(timer->isSingleShot());

        // More minutes than the timer can hold are capped, not wrapped.
        engine.setAutoLockTimeout(100000);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), std::numeric_limits<int>::max());

        // A negative timeout stops the timer, and resetting afterwards does not restart it.
        engine.setAutoLockTimeout(-3);
        QVERIFY(!timer->isActive());
        engine.resetAutoLock();
        QVERIFY(!timer->isActive());

        engine.setAutoLockTimeout(1);
        EngineSignals seen(&engine);
        // The slot is called by name, as the timer's timeout would call it.
        QVERIFY(QMetaObject::invokeMethod(&engine, "handleAutoLock"));
        QVERIFY(engine.locked);
        QVERIFY(engine.listAccounts().isEmpty());
        QCOMPARE(seen.events, QStringList{QStringLiteral("locked")});
        // A locked store does not arm the timer again.
        engine.resetAutoLock();
        QVERIFY(!timer->isActive());
        // Unlocking arms it with the stored delay.
        timer->stop();
        QVERIFY(engine.unlockWallet(QString()));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 60000);
    }

    void changePassword_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("error"); // empty: succeeds

        // Seven characters are refused; the minimum is eight.
        QTest::newRow("seven characters") << false << QString() << QStringLiteral("1234567")
                                          << QStringLiteral("Password must be at least 8 characters.");
        // With no existing password the current one is not checked, so an empty current value is
        // enough.
        QTest::newRow("first password") << false << QString() << QStringLiteral("12345678") << QString();
        QTest::newRow("wrong current") << true << QStringLiteral("not it") << QStringLiteral("new password")
                                       << QStringLiteral("Current password is incorrect.");
        QTest::newRow("right current") << true << QStringLiteral("correct horse") << QStringLiteral("new password")
                                       << QString();
    }
    void changePassword()
    {
        QFETCH(bool, existing);
        QFETCH(QString, current);
        QFETCH(QString, fresh);
        QFETCH(QString, error);

        setWalletEncryption(existing, QStringLiteral("correct horse"));
        WalletEngine engine(nullptr);
        EngineSignals seen(&engine);
        // The call returns true exactly when the row expects no error, and lastError holds that
        // row's message or stays empty.
        QCOMPARE(engine.changePassword(current, fresh), error.isEmpty());
        QCOMPARE(lastErrorOf(engine), error);
        QCOMPARE(seen.errors, error.isEmpty() ? QStringList() : QStringList{error});
        // The new password is accepted only after a successful change.
        QCOMPARE(WalletSecuritySettings::verifyTransferPassword(fresh), error.isEmpty());
        if (existing)
            QCOMPARE(WalletSecuritySettings::verifyTransferPassword(QStringLiteral("correct horse")), !error.isEmpty());
        setWalletEncryption(false);
    }

    void createWallet()
    {
        WalletEngine engine(nullptr);
        const QString blocker = fixture->path(QStringLiteral("plain-file"));
        TestFiles::writeBytes(blocker, "x");
        EngineSignals seen(&engine);
        // A directory under a regular file cannot be made. The message here carries no path,
        // unlike openWallet's.
        QVERIFY(!engine.createWallet(QStringLiteral("ignored"), blocker + QStringLiteral("/sub")));
        QCOMPARE(lastErrorOf(engine), QStringLiteral("Failed to create wallet data directory."));
        QCOMPARE(seen.errors, QStringList{QStringLiteral("Failed to create wallet data directory.")});

        const QString directory = fixture->path(QStringLiteral("made/here"));
        QVERIFY(engine.createWallet(QStringLiteral("ignored"), directory));
        // The store file is wallets.json inside the given directory.
        QCOMPARE(engine.walletFilePath, QDir(directory).filePath(QStringLiteral("wallets.json")));
        QVERIFY(QFileInfo::exists(engine.walletFilePath));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletEngineStoreTest)
#include "WalletEngineStoreTest.moc"
