/*
 * Drives WalletImporter through validation, loading, merging and full imports against real files
 * in a fresh temporary directory per test, with UtcClock pinned to a fixed noon UTC time so that
 * backup names are predictable. An import either refuses with an error text that the tests compare
 * exactly or by prefix, or it writes the target through AtomicFileWriter, first copying an
 * existing target to a timestamped backup. AtomicFileWriter's step hook lets a test fail or
 * observe the Create, Write, Sync, Close and Rename steps of that write. cleanup clears both the
 * hook and the clock override because both are set through static calls and would carry into later
 * tests. After each call the tests check the target bytes, the backup contents and modes, and the
 * files left in the directory, so that no temporary file or stray backup remains.
 */
#include "wallet/AtomicFileWriter.h"
#include "wallet/UtcClock.h"
#include "wallet/WalletImporter.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"

using namespace TestFiles;

namespace {

// fromJson gives a null document on bad input and object() then returns an empty object, so a
// broken fixture shows up as a failed comparison rather than a crash.
QJsonObject parseObject(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Same as parseObject, but for array fixtures used by the merge tests; non-array input yields an
// empty array.
QJsonArray parseArray(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).array();
}

// Builds one wallet object with address, public_key_hex and secret_key_hex; passing a different
// pub value lets merge tests tell which copy of a duplicate survived.
QByteArray wallet(const char* address, const char* pub = "aa", const char* secret = "bb")
{
    return QByteArray("{\"address\":\"") + address + "\",\"public_key_hex\":\"" + pub + "\",\"secret_key_hex\":\"" +
           secret + "\"}";
}

// Wraps wallet objects in a version-2 root; extra is spliced in raw before the wallets member, so
// it must be whole members, each ending in a comma.
QByteArray walletsFile(const QByteArrayList& wallets, const QByteArray& extra = {})
{
    return "{\"version\":2," + extra + "\"wallets\":[" + wallets.join(',') + "]}";
}

// Fixed clock value for every import here; backup names render it as the date, T, and hours,
// minutes and seconds joined by dashes plus Z, and a taken name gets -000 milliseconds inserted
// before the Z.
const QDateTime kNoon(QDate(2026, 1, 31), QTime(12, 0, 0), Qt::UTC);

} // namespace

// target() is the wallets file being imported into, and tempFile() is the name beside it that the
// writer is expected to use and remove before an import returns.
class WalletImporterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* m_dir = nullptr;
    QString path(const QString& name) const { return QDir(m_dir->path()).filePath(name); }
    QString target() const { return path(QStringLiteral("wallets.json")); }
    // A leading dot and a .tmp suffix beside the target; tests assert that nothing is left at this
    // name after an import fails, and leftoverTemporaryIsReplaced plants a file or link here.
    QString tempFile() const { return path(QStringLiteral(".wallets.json.tmp")); }

private Q_SLOTS:
    void init()
    {
        m_dir = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/import-XXXXXX"));
        QVERIFY(m_dir->isValid());
        // Every expected backup path in this class derives from this override, so the tests can
        // spell the paths out in full.
        UtcClock::setOverride([] { return kNoon; });
    }
    void cleanup()
    {
        // A failing-step hook left in place would break every later import, so it is reset before
        // the directory goes.
        AtomicFileWriter::setStepHook({});
        UtcClock::setOverride({});
        delete m_dir;
        m_dir = nullptr;
    }

    void validation_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // empty: valid
        // walletCount expected from validation; 0 in every invalid row.
        QTest::addColumn<int>("count");

        QTest::newRow("valid two wallets") << walletsFile({wallet("velm1a"), wallet("velm1b")}) << "" << 2;
        QTest::newRow("empty wallets array") << walletsFile({}) << "" << 0;
        // Only the presence of version is checked, not its type, so null and a string both pass.
        QTest::newRow("version null passes")
            << QByteArray("{\"version\":null,\"wallets\":[" + wallet("velm1a") + "]}") << "" << 1;
        QTest::newRow("version text passes") << QByteArray("{\"version\":\"x\",\"wallets\":[]}") << "" << 0;
        // Extra root and wallet members are ignored, and key strings are not checked as hex; a
        // wallet only needs the three fields, as strings, with a non-empty address.
        QTest::newRow("other members ignored")
            << QByteArray("{\"version\":2,\"format\":7,\"wallets\":[{\"address\":\"A\",\"public_key_hex\":\"zz\","
                          "\"secret_key_hex\":\"not hex\",\"label\":5}]}")
            << "" << 1;
        // Missing version is checked before wallets, so this root, which has an empty wallets
        // array, still fails.
        QTest::newRow("missing version") << QByteArray("{\"wallets\":[]}") << "Missing 'version' field" << 0;
        QTest::newRow("missing wallets") << QByteArray("{\"version\":2}") << "Missing 'wallets' array" << 0;
        QTest::newRow("wallets object") << QByteArray("{\"version\":2,\"wallets\":{}}") << "'wallets' must be an array"
                                        << 0;
        // Index 1 is a JSON string rather than an object, and the error counts from 0.
        QTest::newRow("wallet not object") << walletsFile({wallet("velm1a"), "\"velm1b\""})
                                           << "Wallet at index 1 is not an object" << 0;
        QTest::newRow("index 0 missing address")
            << walletsFile({"{\"public_key_hex\":\"aa\",\"secret_key_hex\":\"bb\"}"})
            << "Wallet at index 0 missing required field: address" << 0;
        QTest::newRow("index 2 missing public key")
            << walletsFile({wallet("velm1a"), wallet("velm1b"), "{\"address\":\"velm1c\",\"secret_key_hex\":\"bb\"}"})
            << "Wallet at index 2 missing required field: public_key_hex" << 0;
        // A field that is present but not a string is reported as invalid, whereas an absent field
        // is reported as missing.
        QTest::newRow("index 2 numeric secret key")
            << walletsFile({wallet("velm1a"), wallet("velm1b"),
                            "{\"address\":\"velm1c\",\"public_key_hex\":\"aa\",\"secret_key_hex\":12}"})
            << "Wallet at index 2 has invalid secret_key_hex" << 0;
        QTest::newRow("empty address") << walletsFile({wallet("")}) << "Wallet at index 0 has invalid address" << 0;
        QTest::newRow("null public key")
            << walletsFile({"{\"address\":\"a\",\"public_key_hex\":null,\"secret_key_hex\":\"bb\"}"})
            << "Wallet at index 0 has invalid public_key_hex" << 0;
        // Validation stops at the first bad wallet: index 0 lacks address, so the non-object at
        // index 1 is never reported.
        QTest::newRow("first failure wins")
            << walletsFile({"{\"public_key_hex\":1}", "7"}) << "Wallet at index 0 missing required field: address"
            << 0;
        QTest::newRow("array root") << QByteArray("[]") << "Root element must be a JSON object" << 0;
        // An empty root object gets its own message, ahead of the missing-version check.
        QTest::newRow("empty root object") << QByteArray("{}") << "Root object is empty" << 0;
    }
    void validation()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QFETCH(int, count);
        const QString source = path(QStringLiteral("source.json"));
        writeBytes(source, content);

        WalletImporter importer;
        // The same file is then imported to show that the importer uses this validation as its
        // gate.
        const WalletImporter::ValidationResult result = importer.validateWalletFile(source);
        QCOMPARE(result.valid, error.isEmpty());
        QCOMPARE(result.error, error);
        QCOMPARE(result.walletCount, count);

        // The import refuses the same file with the same reason and writes nothing.
        const WalletImporter::ImportResult imported = importer.importWallets(source, target(), WalletImporter::Replace);
        QCOMPARE(imported.success, error.isEmpty());
        if (!error.isEmpty()) {
            // On failure the import prefixes the validation text with a fixed lead and creates no
            // target.
            QCOMPARE(imported.error, QStringLiteral("Source file validation failed: ") + error);
            QVERIFY(!QFile::exists(target()));
        }
    }

    void loadFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorPrefix");
        QTest::newRow("missing file") << "missing" << "File does not exist";
        // The path exists as a directory, so opening it fails and the reason from the open follows
        // the lead.
        QTest::newRow("directory") << "directory" << "Cannot open file: ";
        QTest::newRow("not json") << "garbage" << "JSON parse error: ";
        // An unterminated wallets array must fail at parse time, before any field checks.
        QTest::newRow("truncated object") << "truncated" << "JSON parse error: ";
    }
    void loadFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorPrefix);
        const QString source = path(QStringLiteral("source.json"));
        // The missing row writes nothing, so source.json does not exist when validated.
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkpath(source));
        else if (kind == QLatin1String("garbage"))
            writeBytes(source, "not json at all");
        else if (kind == QLatin1String("truncated"))
            writeBytes(source, "{\"version\":2,\"wallets\":[");

        WalletImporter importer;
        const WalletImporter::ValidationResult result = importer.validateWalletFile(source);
        QVERIFY(!result.valid);
        QVERIFY2(result.error.startsWith(errorPrefix), qPrintable(result.error));
        // Each failure names its reason after the fixed lead.
        if (errorPrefix.endsWith(QLatin1Char(' ')))
            QVERIFY2(result.error.size() > errorPrefix.size(), qPrintable(result.error));
        else
            QCOMPARE(result.error, errorPrefix);
    }

    // Addresses are compared without regard to case; existing entries stay as they are and in
    // order, and only incoming wallets whose address is not yet present are appended, in incoming
    // order.
    void mergeRule_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("incoming");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("duplicates");

        QTest::newRow("new wallet appended")
            << QByteArray("[" + wallet("velm1a") + "]") << QByteArray("[" + wallet("velm1b") + "]")
            << QByteArray("[" + wallet("velm1a") + "," + wallet("velm1b") + "]") << 0;
        QTest::newRow("case-only difference is a duplicate, existing wins")
            << QByteArray("[" + wallet("velm1abc", "01") + "]") << QByteArray("[" + wallet("VELM1ABC", "02") + "]")
            << QByteArray("[" + wallet("velm1abc", "01") + "]") << 1;
        // Duplicates inside incoming count too: once Velm1X is added, velm1x matches it and is
        // skipped, and the kept entry keeps its own case.
        QTest::newRow("repeat inside incoming keeps the first, in its case")
            << QByteArray("[]") << QByteArray("[" + wallet("Velm1X", "01") + "," + wallet("velm1x", "02") + "]")
            << QByteArray("[" + wallet("Velm1X", "01") + "]") << 1;
        // The existing velm1a entry lacks the key fields yet is kept untouched; incoming velm1A
        // matches it, so the skip count is 1.
        QTest::newRow("existing order and entries unchanged")
            << QByteArray("[" + wallet("velm1b") + ",{\"address\":\"velm1a\",\"label\":\"kept\"}]")
            << QByteArray("[" + wallet("velm1c") + "," + wallet("velm1A") + "]")
            << QByteArray("[" + wallet("velm1b") + ",{\"address\":\"velm1a\",\"label\":\"kept\"}," + wallet("velm1c") +
                          "]")
            << 1;
        // An entry with no address and one whose address is a number get the same key, so incoming
        // address 5 matches the label-only existing entry and is skipped, while velm1d is
        // appended.
        QTest::newRow("missing addresses share the empty key")
            << QByteArray("[{\"label\":\"no address\"}]") << QByteArray("[{\"address\":5},{\"address\":\"velm1d\"}]")
            << QByteArray("[{\"label\":\"no address\"},{\"address\":\"velm1d\"}]") << 1;
    }
    void mergeRule()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, incoming);
        QFETCH(QByteArray, expected);
        QFETCH(int, duplicates);
        WalletImporter importer;
        // Starting at -1 proves mergeWallets writes the count even when it is 0.
        int skipped = -1;
        const QJsonArray merged = importer.mergeWallets(parseArray(existing), parseArray(incoming), skipped);
        QCOMPARE(merged, parseArray(expected));
        QCOMPARE(skipped, duplicates);
    }

    // Merge replaces only the wallets member: the target's own version, format, created_at and
    // default stay, and the source's version 9 and format are dropped. VELM1AAA duplicates the
    // existing wallet and Velm1BBB duplicates velm1bbb added just before it, so 1 is imported and
    // 2 are skipped.
    void mergeKeepsExistingMembersAndBacksUp()
    {
        const QByteArray existing = walletsFile({wallet("velm1aaa", "01", "11")},
                                                "\"format\":\"velmora.wallets\",\"created_at\":\"2025-05-01T00:00:00Z\","
                                                "\"default\":\"velm1aaa\",");
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, QByteArray("{\"version\":9,\"format\":\"other\",\"wallets\":[") + wallet("VELM1AAA", "02") +
                               "," + wallet("velm1bbb", "03") + "," + wallet("Velm1BBB", "04") + "]}");

        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Merge);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, 1);
        QCOMPARE(result.duplicatesSkipped, 2);
        // The backup suffix is the pinned clock time, and the backup holds the target's bytes
        // exactly as they were before the merge.
        QCOMPARE(result.backupPath, target() + QStringLiteral(".bak.2026-01-31T12-00-00Z"));
        QCOMPARE(readBytes(result.backupPath), existing);

        QJsonObject expected = parseObject(existing);
        expected.insert(QStringLiteral("wallets"),
                        parseArray("[" + wallet("velm1aaa", "01", "11") + "," + wallet("velm1bbb", "03") + "]"));
        QCOMPARE(readObject(target()), expected);
    }

    void mergeIntoUnreadableTargetWritesNothing_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("error");
        // A target that does not parse fails the merge, with the parse reason after the fixed
        // lead.
        QTest::newRow("not json") << QByteArray("{broken") << "Failed to load existing file for merge: JSON parse error: ";
        QTest::newRow("array") << QByteArray("[1]")
                               << "Failed to load existing file for merge: Root element must be a JSON object";
        QTest::newRow("empty object") << QByteArray("{}") << "Failed to load existing file for merge: Root object is empty";
    }
    void mergeIntoUnreadableTargetWritesNothing()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, error);
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1a")}));

        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Merge);
        QVERIFY(!result.success);
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        QCOMPARE(readBytes(target()), existing);
        QVERIFY(result.backupPath.isEmpty());
        // Only target and source remain, so neither a backup nor a temporary file was created
        // before the load failed.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // Replace writes the source object as it is: its version 1, the extra note member and the
    // case-only duplicate pair all survive, so imported is 2 and no duplicates are counted.
    void replaceWritesSourceAsIs()
    {
        const QByteArray existing = walletsFile({wallet("velm1old")}, "\"format\":\"velmora.wallets\",");
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        const QByteArray incoming = "{\"version\":1,\"note\":\"mine\",\"wallets\":[" + wallet("velm1new") + "," +
                                    wallet("velm1NEW") + "]}";
        writeBytes(source, incoming);

        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, 2);
        QCOMPARE(result.duplicatesSkipped, 0);
        QCOMPARE(result.backupPath, target() + QStringLiteral(".bak.2026-01-31T12-00-00Z"));
        QCOMPARE(readBytes(result.backupPath), existing);
        QCOMPARE(readObject(target()), parseObject(incoming));
    }

    // The target is written from the parsed object rather than copied, so source keys given in
    // reverse order come out sorted, with four-space indentation and a final newline.
    void writtenFileIsIndentedAndSorted()
    {
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, "{\"wallets\":[{\"secret_key_hex\":\"bb\",\"public_key_hex\":\"aa\",\"address\":\"velm1a\"}],"
                           "\"version\":2}");
        WalletImporter importer;
        QVERIFY(importer.importWallets(source, target(), WalletImporter::Replace).success);
        QCOMPARE(readBytes(target()), QByteArray("{\n"
                                                 "    \"version\": 2,\n"
                                                 "    \"wallets\": [\n"
                                                 "        {\n"
                                                 "            \"address\": \"velm1a\",\n"
                                                 "            \"public_key_hex\": \"aa\",\n"
                                                 "            \"secret_key_hex\": \"bb\"\n"
                                                 "        }\n"
                                                 "    ]\n"
                                                 "}\n"));
    }

    // With no target file the resolution has no effect: even Cancel writes, and Merge keeps the
    // duplicate pair because the source is written as it is and no backup is made.
    void missingTargetIgnoresResolution_data()
    {
        QTest::addColumn<int>("resolution");
        QTest::newRow("replace") << int(WalletImporter::Replace);
        QTest::newRow("merge") << int(WalletImporter::Merge);
        QTest::newRow("cancel") << int(WalletImporter::Cancel);
    }
    void missingTargetIgnoresResolution()
    {
        QFETCH(int, resolution);
        const QString source = path(QStringLiteral("incoming.json"));
        const QByteArray incoming = walletsFile({wallet("velm1a"), wallet("velm1a")}, "\"extra\":true,");
        writeBytes(source, incoming);
        WalletImporter importer;
        const WalletImporter::ImportResult result =
            importer.importWallets(source, target(), WalletImporter::ConflictResolution(resolution));
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(result.imported, 2);
        QCOMPARE(result.duplicatesSkipped, 0);
        QVERIFY(result.backupPath.isEmpty());
        QCOMPARE(readObject(target()), parseObject(incoming));
        // Only these two names may remain, which rules out both a backup and a leftover temporary
        // file.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral("incoming.json"), QStringLiteral("wallets.json")}));
    }

    // A root with an empty wallets array is valid and, with no target present, still creates one.
    void emptyWalletsIntoMissingTarget()
    {
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({}));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Merge);
        QVERIFY(result.success);
        QCOMPARE(result.imported, 0);
        QCOMPARE(readObject(target()), parseObject(walletsFile({})));
    }

    void cancelWithExistingTargetTouchesNothing()
    {
        const QByteArray existing = walletsFile({wallet("velm1old")});
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        // Cancel only applies because a target exists; the import refuses before any backup or
        // write.
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Cancel);
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Import cancelled by user"));
        QVERIFY(result.backupPath.isEmpty());
        QCOMPARE(readBytes(target()), existing);
        // Source and target only, so no backup was made.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // Backups never collide and never overwrite: a taken name gets the
    // milliseconds, and when that is taken too the import stops unwritten.
    void backupNamesNeverCollide()
    {
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(target(), walletsFile({wallet("velm1first")}));
        writeBytes(source, walletsFile({wallet("velm1second")}));
        WalletImporter importer;
        // The first backup takes the plain timestamp name.
        const WalletImporter::ImportResult first = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY(first.success);
        QCOMPARE(first.backupPath, target() + QStringLiteral(".bak.2026-01-31T12-00-00Z"));

        writeBytes(source, walletsFile({wallet("velm1third")}));
        // The clock returns the same time again, so the plain name is taken and the millisecond
        // form with -000 is used instead.
        const WalletImporter::ImportResult second = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY2(second.success, qPrintable(second.error));
        QCOMPARE(second.backupPath, target() + QStringLiteral(".bak.2026-01-31T12-00-00-000Z"));
        // The second backup holds what the first import wrote, while the first backup still has
        // the original bytes.
        QCOMPARE(readObject(second.backupPath), parseObject(walletsFile({wallet("velm1second")})));
        QCOMPARE(readBytes(first.backupPath), walletsFile({wallet("velm1first")}));

        // Both names taken: nothing is written, for either resolution.
        const QByteArray before = readBytes(target());
        // With both names taken there is no further form, so each resolution must fail before
        // writing anything.
        for (const WalletImporter::ConflictResolution resolution : {WalletImporter::Replace, WalletImporter::Merge}) {
            // Each failing call logs one warning, so the expected message is registered again on
            // every pass of the loop.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create backup:"));
            const WalletImporter::ImportResult third = importer.importWallets(source, target(), resolution);
            QVERIFY(!third.success);
            // The error names the last candidate tried, the millisecond path.
            QVERIFY2(third.error.startsWith(QStringLiteral("Failed to create backup: ") + second.backupPath),
                     qPrintable(third.error));
            QVERIFY(third.backupPath.isEmpty());
            QCOMPARE(readBytes(target()), before);
        }
        QCOMPARE(readObject(second.backupPath), parseObject(walletsFile({wallet("velm1second")})));
    }

    // A backup that cannot be made (here: a folder holds each name, as a
    // full disk or a read-only folder would refuse it) stops the import.
    void failedBackupStopsTheImport()
    {
        // An empty directory sits at the plain name and a non-empty one at the millisecond name,
        // so both candidates exist and neither can receive a copy.
        QVERIFY(QDir().mkpath(target() + QStringLiteral(".bak.2026-01-31T12-00-00Z")));
        QVERIFY(QDir().mkpath(target() + QStringLiteral(".bak.2026-01-31T12-00-00-000Z/x")));
        const QByteArray existing = walletsFile({wallet("velm1only")});
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create backup:"));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY(!result.success);
        QVERIFY2(result.error.startsWith(QStringLiteral("Failed to create backup: ")), qPrintable(result.error));
        QCOMPARE(readBytes(target()), existing);
        // The failure comes before the write, so no temporary file is ever created.
        QVERIFY(!QFile::exists(tempFile()));
    }

    // The backup holds the same secret keys as the file it copies: owner-only
    // whatever the mode of the original.
    void backupOfWideFileIsOwnerOnly()
    {
        writeBytes(target(), walletsFile({wallet("velm1old")}));
        // The original is 0644 and the check below expects 0600, so the backup does not copy the
        // original's mode.
        QVERIFY(QFile::setPermissions(target(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(modeOf(result.backupPath), 0600);
        QCOMPARE(readBytes(result.backupPath), walletsFile({wallet("velm1old")}));
    }

    // A merge would drop whatever a non-array "wallets" holds.
    void mergeIntoNonArrayWalletsIsRefused_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::newRow("object") << QByteArray(R"({"version":2,"wallets":{"a":{"address":"velm1kept"}}})");
        QTest::newRow("text") << QByteArray(R"({"version":2,"wallets":"velm1kept"})");
        // Object, string and null all get the same refusal from the merge load.
        QTest::newRow("null") << QByteArray(R"({"version":2,"wallets":null})");
    }
    void mergeIntoNonArrayWalletsIsRefused()
    {
        QFETCH(QByteArray, existing);
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Merge);
        QVERIFY(!result.success);
        QCOMPARE(result.error, QStringLiteral("Failed to load existing file for merge: 'wallets' must be an array"));
        QCOMPARE(readBytes(target()), existing);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no backup either
    }

    // Read as bytes: a CR inside a string is carried over for the runtime to
    // judge, not silently dropped into another address.
    void carriageReturnInsideAStringIsKept()
    {
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1ab\r2ABC")}));
        WalletImporter importer;
        QString error;
        // Both the loaded address and the one read back from the written target must still contain
        // the CR.
        QCOMPARE(importer.loadWalletFile(source, error)
                     .value("wallets").toArray().at(0).toObject().value("address").toString(),
                 QStringLiteral("velm1ab\r2ABC"));
        QVERIFY(importer.importWallets(source, target(), WalletImporter::Replace).success);
        QCOMPARE(readObject(target()).value("wallets").toArray().at(0).toObject().value("address").toString(),
                 QStringLiteral("velm1ab\r2ABC"));
    }

    // A step that fails leaves the previous wallets file and no temporary file.
    void failedStepKeepsOldFile_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("error");
        // The hook fails Create, and the reason text after the lead is what the writer reports for
        // that failure.
        QTest::newRow("create") << int(AtomicFileWriter::Step::Create)
                                << "Failed to write wallet file: Cannot create temp file: Operation interrupted";
        QTest::newRow("write") << int(AtomicFileWriter::Step::Write)
                               << "Failed to write wallet file: Failed to write all data to temp file";
        // A Close failure reports the same text as a Write failure, since either means the data
        // may not be fully on disk.
        QTest::newRow("close") << int(AtomicFileWriter::Step::Close)
                               << "Failed to write wallet file: Failed to write all data to temp file";
        QTest::newRow("rename") << int(AtomicFileWriter::Step::Rename)
                                << "Failed to write wallet file: Cannot rename temp file to final path";
    }
    void failedStepKeepsOldFile()
    {
        QFETCH(int, step);
        QFETCH(QString, error);
        const QByteArray existing = walletsFile({wallet("velm1old")});
        writeBytes(target(), existing);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        // The hook returns false for exactly the chosen step, which makes that step fail; every
        // other step proceeds.
        AtomicFileWriter::setStepHook([step](AtomicFileWriter::Step s, const QString&) { return int(s) != step; });

        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY(!result.success);
        QCOMPARE(result.error, error);
        QCOMPARE(readBytes(target()), existing);
        QVERIFY(!QFile::exists(tempFile()));
        // The backup made before the write stays.
        QCOMPARE(readBytes(target() + QStringLiteral(".bak.2026-01-31T12-00-00Z")), existing);
    }

    // Sync is the step whose failure does not stop the import: a warning is logged and the rename
    // still publishes the new file.
    void failedSyncIsLoggedAndWriteGoesOn()
    {
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        AtomicFileWriter::setStepHook([](AtomicFileWriter::Step s, const QString&) {
            return s != AtomicFileWriter::Step::Sync;
        });
        QTest::ignoreMessage(QtWarningMsg, "fsync failed, continuing anyway");
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY2(result.success, qPrintable(result.error));
        QCOMPARE(readObject(target()), parseObject(walletsFile({wallet("velm1new")})));
    }

    void realFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("errorPrefix");
        // A regular file where the target's folder should be.
        QTest::newRow("folder is a file") << "folderIsFile" << "Failed to write wallet file: Cannot create temp file: ";
        // A directory cannot be copied into a backup, and the import stops there.
        QTest::newRow("target is a directory") << "targetIsDirectory" << "Failed to create backup: ";
    }
    void realFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, errorPrefix);
        QString into = target();
        // plain is a regular file, so the writer cannot create its temporary file inside it.
        if (kind == QLatin1String("folderIsFile")) {
            writeBytes(path(QStringLiteral("plain")), "x");
            into = path(QStringLiteral("plain/wallets.json"));
        } else {
            // The target is a non-empty directory, so it exists and a backup is attempted, which
            // fails.
            QVERIFY(QDir().mkpath(target() + QStringLiteral("/inside")));
        }
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, into, WalletImporter::Replace);
        QVERIFY(!result.success);
        QVERIFY2(result.error.startsWith(errorPrefix), qPrintable(result.error));
        // Neither failure may leave a temporary file behind.
        QVERIFY(!QFile::exists(tempFile()));
    }

    // A merge into a 0644 target leaves it 0600, because the target is replaced by a newly created
    // file rather than rewritten in place.
    void targetGetsOwnerOnlyMode()
    {
        writeBytes(target(), walletsFile({wallet("velm1old")}));
        QVERIFY(QFile::setPermissions(target(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        QCOMPARE(modeOf(target()), 0644);
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        QVERIFY(importer.importWallets(source, target(), WalletImporter::Merge).success);
        QCOMPARE(modeOf(target()), 0600);
    }

    // A leftover temporary file is never written through: the write gets a
    // fresh, empty, owner-only file, whatever mode or target the old name had.
    void leftoverTemporaryIsReplaced_data()
    {
        QTest::addColumn<bool>("symlink");
        QTest::newRow("wide-mode leftover") << false;
        QTest::newRow("planted symbolic link") << true;
    }
    void leftoverTemporaryIsReplaced()
    {
        QFETCH(bool, symlink);
        const QString victim = path(QStringLiteral("victim.txt"));
        writeBytes(victim, "do not touch");
        const int victimMode = modeOf(victim);
        if (symlink) {
            // A symbolic link at the temporary name points at victim.txt; writing through it would
            // change the victim.
            QVERIFY(QFile::link(victim, tempFile()));
        } else {
            writeBytes(tempFile(), "old leftover content");
            QVERIFY(QFile::setPermissions(tempFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                                          QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                                          QFileDevice::WriteOther));
            QCOMPARE(modeOf(tempFile()), 0666);
            // A second name for the leftover, as one who kept it would hold it:
            // writing through the old file would show up here.
            QCOMPARE(::link(QFile::encodeName(tempFile()).constData(),
                            QFile::encodeName(path(QStringLiteral("kept"))).constData()),
                     0);
        }
        // Start values the hook must overwrite; isLink starts true so the check fails if the Write
        // step never reaches the hook.
        int modeDuringWrite = -1;
        qint64 sizeDuringWrite = -1;
        bool isLink = true;
        // Called at each step with the temporary path; at Write it records the file's state before
        // any data goes in, and returning true lets every step succeed.
        AtomicFileWriter::setStepHook([&](AtomicFileWriter::Step s, const QString& temp) {
            if (s == AtomicFileWriter::Step::Write) {
                modeDuringWrite = modeOf(temp);
                sizeDuringWrite = QFileInfo(temp).size();
                isLink = QFileInfo(temp).isSymLink();
            }
            return true;
        });
        const QString source = path(QStringLiteral("incoming.json"));
        writeBytes(source, walletsFile({wallet("velm1new")}));
        WalletImporter importer;
        const WalletImporter::ImportResult result = importer.importWallets(source, target(), WalletImporter::Replace);
        QVERIFY2(result.success, qPrintable(result.error));
        // At the Write step the temporary file is a new regular 0600 file of zero bytes, not the
        // leftover and not the link's target.
        QCOMPARE(modeDuringWrite, 0600);
        QCOMPARE(sizeDuringWrite, 0);
        QVERIFY(!isLink);
        QCOMPARE(readBytes(victim), QByteArray("do not touch"));
        QCOMPARE(modeOf(victim), victimMode);
        QVERIFY(!QFileInfo(target()).isSymLink());
        QCOMPARE(modeOf(target()), 0600);
        QCOMPARE(readObject(target()), parseObject(walletsFile({wallet("velm1new")})));
        // exists() follows links, so isSymLink is checked as well to rule out a dangling link left
        // at the name.
        QVERIFY(!QFileInfo::exists(tempFile()) && !QFileInfo(tempFile()).isSymLink());
        if (!symlink) {
            // The hard link still holds the old content and mode 0666, so the leftover was
            // unlinked rather than truncated or rewritten.
            QCOMPARE(readBytes(path(QStringLiteral("kept"))), QByteArray("old leftover content"));
            QCOMPARE(modeOf(path(QStringLiteral("kept"))), 0666);
        }
    }

    // createBackup called directly returns the backup path and makes a 0600 copy with the same
    // bytes; for a file that does not exist it returns an empty path and creates nothing.
    void backupOfOwnerOnlyFileStaysOwnerOnly()
    {
        writeBytes(target(), walletsFile({wallet("velm1old")}));
        QVERIFY(QFile::setPermissions(target(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        WalletImporter importer;
        const QString backup = importer.createBackup(target());
        QCOMPARE(backup, target() + QStringLiteral(".bak.2026-01-31T12-00-00Z"));
        QCOMPARE(modeOf(backup), 0600);
        QCOMPARE(readBytes(backup), walletsFile({wallet("velm1old")}));
        QVERIFY(importer.createBackup(path(QStringLiteral("absent.json"))).isEmpty());
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletImporterTest)
#include "WalletImporterTest.moc"
