/*
 * Tests WalletSecuritySettings against its QSettings store: known-answer checks of the verifier
 * derivation, acceptance rules for new transfer passwords, and how stored salt, hash and flag
 * values are read back. Each test seeds the store through store(), calls the class, then inspects
 * the raw keys with stored() or a fresh QSettings. This ties the class's results to what is
 * actually on disk. The later tests swap the settings file for a folder, a link or a foreign-owned
 * file, or change its mode, and check that the file stays owner-only and that a refused save
 * leaves the earlier password in force.
 */
#include "wallet/WalletSecuritySettings.h"

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys the class under test reads and writes; the tests inspect them directly, so a renamed key in
// the class makes these checks fail rather than pass silently.
const QString kSaltKey = QStringLiteral("WalletQt/security/transferPasswordSalt");
const QString kHashKey = QStringLiteral("WalletQt/security/transferPasswordHash");
const QString kEncryptionKey = QStringLiteral("WalletQt/security/walletEncryptionEnabled");
const QString kRequireKey = QStringLiteral("WalletQt/security/requireTransferPassword");

// Known answers, computed independently of this code base with
//   python3 -c 'import hashlib; print(hashlib.pbkdf2_hmac("sha256",
//       PASSWORD.encode("utf-8"), SALT, 200000, 32).hex())'
// for each password and salt below.
const QString kKnownPassword = QStringLiteral("correct horse");
const QString kKnownSaltBase64 = QStringLiteral("AAECAwQFBgcICQoLDA0ODw=="); // bytes 00..0f
const QString kKnownHashHex =
    QStringLiteral("5201b39cf5575440e5063f6e00d88ad09423ed67a885b6161f1693c88b4fd429");

// Absent values are left out of the store; anything else is written as given.
void store(const QVariant& salt, const QVariant& hash, const QVariant& encryption, const QVariant& require)
{
    // A fresh QSettings each time sees the same shared store the class under test uses.
    QSettings settings;
    // Clearing removes every key, unrelated ones included, so each test sees only the entries it
    // passes here.
    settings.clear();
    // Fixed order salt, hash, encryption, require, matching the parameter order; an invalid
    // QVariant means the key is left absent, not stored as empty.
    const std::pair<QString, QVariant> entries[] = {
        {kSaltKey, salt}, {kHashKey, hash}, {kEncryptionKey, encryption}, {kRequireKey, require}};
    for (const auto& [key, value] : entries) {
        if (value.isValid())
            settings.setValue(key, value);
    }
    // Flushed to the file at once, so tests that read the file's bytes or mode see these entries.
    settings.sync();
}

// Returns an invalid QVariant for an absent key, which the tests use to tell "never written" apart
// from false or empty.
QVariant stored(const QString& key)
{
    const QSettings settings;
    return settings.value(key);
}

} // namespace

// QTest runs each private slot as a test function, calling init() before every data row.
class WalletSecuritySettingsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Starts every row from an empty store, so no salt, hash or flag left by the previous row can
    // leak into it.
    void init() { store({}, {}, {}, {}); }

    void deriveVerifier_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("expectedHex");

        // Known-answer row: the expected digest comes from the independent computation described
        // above, so a change in iteration count, output length or hash function shows here.
        QTest::newRow("ascii password, 16-byte salt")
            << kKnownPassword << QByteArray::fromBase64(kKnownSaltBase64.toLatin1())
            << kKnownHashHex.toLatin1();
        // The expected digest only matches if the password is encoded as UTF-8 before derivation;
        // Latin-1 or UTF-16 bytes would give another value.
        QTest::newRow("non-ascii password is taken as UTF-8")
            << QStringLiteral("pässwörd€") << QByteArray("0123456789abcdef")
            << QByteArray("c300cc3bc6bc8cf56046158d326f71f52b21e36f94e4ec2019320452b8c3a2e5");
        // A single zero byte still counts as a salt: only an empty salt is rejected.
        QTest::newRow("one-byte salt")
            << QStringLiteral("x") << QByteArray(1, '\0')
            << QByteArray("a80106016e9bac4f1e0044a5e99539b639c062d93f7b3c424e0943461db4fdb3");
        // Empty password and empty salt both expect an empty result, since toHex of an empty array
        // is empty.
        QTest::newRow("empty password") << QString() << QByteArray("0123456789abcdef") << QByteArray();
        QTest::newRow("empty salt") << kKnownPassword << QByteArray() << QByteArray();
    }
    void deriveVerifier()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, expectedHex);
        // Compared as hex text so a mismatch prints both digests readably.
        QCOMPARE(WalletSecuritySettings::deriveVerifier(password, salt).toHex(), expectedHex);
    }

    void setTransferPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");

        // The limit is 8: seven letters are refused, eight accepted.
        QTest::newRow("7 characters") << QStringLiteral("abcdefg") << false;
        QTest::newRow("8 characters") << QStringLiteral("abcdefgh") << true;
        // Seven characters are refused although their UTF-8 form is 14 bytes, so length is not
        // measured in UTF-8 bytes.
        QTest::newRow("7 characters, 14 UTF-8 bytes") << QStringLiteral("ééééééé") << false;
        // Four emoji are accepted because each is two UTF-16 code units, giving 8; the count is
        // taken in QString code units, not in user-visible characters.
        QTest::newRow("4 characters, 8 UTF-16 code units") << QStringLiteral("😀😀😀😀") << true;
        QTest::newRow("empty") << QString() << false;
    }
    void setTransferPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        // A password and both flags already stored: a refusal must leave all of
        // it, and an acceptance must replace the pair but keep the flags.
        store(kKnownSaltBase64, kKnownHashHex, true, true);

        // The return value must equal the row's verdict; the stored state is then checked against
        // it.
        QCOMPARE(WalletSecuritySettings::setTransferPassword(password), accepted);

        // Both flags must stay true whether the password is accepted or refused.
        QCOMPARE(stored(kEncryptionKey).toBool(), true);
        QCOMPARE(stored(kRequireKey).toBool(), true);
        const QString saltText = stored(kSaltKey).toString();
        const QString hashText = stored(kHashKey).toString();
        if (!accepted) {
            QCOMPARE(saltText, kKnownSaltBase64);
            QCOMPARE(hashText, kKnownHashHex);
            QVERIFY(WalletSecuritySettings::verifyTransferPassword(kKnownPassword));
            return;
        }
        const QByteArray salt = QByteArray::fromBase64(saltText.toLatin1());
        // A new password always gets a 16-byte salt.
        QCOMPARE(salt.size(), 16);
        // Re-encoding the decoded salt must give back the stored text exactly, which rules out
        // unpadded or other alphabets.
        QCOMPARE(QString::fromLatin1(salt.toBase64()), saltText); // standard, padded Base64
        // Lower-case hex of exactly 64 digits, i.e. a 32-byte verifier.
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(hashText).hasMatch(),
                 qPrintable(hashText));
        // The stored hash is exactly deriveVerifier of the new password with the new salt, so
        // setting and verifying share one derivation.
        QCOMPARE(hashText.toLatin1(), WalletSecuritySettings::deriveVerifier(password, salt).toHex());
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(password));
        // The old password no longer verifies, so the pair was replaced rather than added to.
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(kKnownPassword));
    }

    void storedState_data()
    {
        QTest::addColumn<QVariant>("salt");
        QTest::addColumn<QVariant>("hash");
        QTest::addColumn<QVariant>("encryption");
        QTest::addColumn<QVariant>("require");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<bool>("encryptionOn");
        QTest::addColumn<bool>("requireOn");
        QTest::addColumn<bool>("knownPasswordVerifies");

        // An invalid QVariant makes store() leave that key out entirely.
        const QVariant absent;
        const QVariant salt(kKnownSaltBase64);
        const QVariant hash(kKnownHashHex);
        // In every row, a flag reads on only when both salt and hash text are present and the flag
        // is stored true.
        QTest::newRow("nothing stored")
            << absent << absent << absent << absent << false << false << false << false;
        QTest::newRow("flags without a password")
            << absent << absent << QVariant(true) << QVariant(true) << false << false << false << false;
        // An empty hash string counts as no password, and then stored true flags still read off.
        QTest::newRow("salt without hash") << salt << QVariant(QString()) << QVariant(true) << QVariant(true)
                                           << false << false << false << false;
        QTest::newRow("hash without salt")
            << absent << hash << QVariant(true) << QVariant(true) << false << false << false << false;
        // Absent flags read as off even with a working password.
        QTest::newRow("password, flags absent")
            << salt << hash << absent << absent << true << false << false << true;
        QTest::newRow("password, both flags")
            << salt << hash << QVariant(true) << QVariant(true) << true << true << true << true;
        QTest::newRow("password, encryption only")
            << salt << hash << QVariant(true) << QVariant(false) << true << true << false << true;
        QTest::newRow("password, send gate only")
            << salt << hash << QVariant(false) << QVariant(true) << true << false << true << true;
        // Hex is decoded case-insensitively, so upper-case text verifies like the lower-case
        // original.
        QTest::newRow("upper-case hash text decodes the same")
            << salt << QVariant(kKnownHashHex.toUpper()) << absent << absent << true << false << false
            << true;
        // 62 hex digits decode to 31 bytes: a password still counts as set, yet nothing verifies
        // because the length differs from 32.
        QTest::newRow("hash of 31 bytes") << salt << QVariant(kKnownHashHex.left(62)) << absent << absent
                                          << true << false << false << false;
        QTest::newRow("hash of 33 bytes") << salt << QVariant(kKnownHashHex + QStringLiteral("00")) << absent
                                          << absent << true << false << false << false;
        // Changing the first byte of the hash leaves a password set, but the known password no
        // longer matches it.
        QTest::newRow("hash of another password")
            << salt << QVariant(QString(kKnownHashHex).replace(0, 2, QStringLiteral("00"))) << absent
            << absent << true << false << false << false;
        // Salt text that does not decode still counts as a set password; verification fails for
        // the known password.
        QTest::newRow("salt text that is not Base64") << QVariant(QStringLiteral("!!!!")) << hash << absent
                                                      << absent << true << false << false << false;
    }
    void storedState()
    {
        QFETCH(QVariant, salt);
        QFETCH(QVariant, hash);
        QFETCH(QVariant, encryption);
        QFETCH(QVariant, require);
        QFETCH(bool, hasPassword);
        QFETCH(bool, encryptionOn);
        QFETCH(bool, requireOn);
        QFETCH(bool, knownPasswordVerifies);
        store(salt, hash, encryption, require);

        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), hasPassword);
        QCOMPARE(WalletSecuritySettings::walletEncryptionEnabled(), encryptionOn);
        QCOMPARE(WalletSecuritySettings::requireTransferPasswordForSend(), requireOn);
        QCOMPARE(WalletSecuritySettings::verifyTransferPassword(kKnownPassword), knownPasswordVerifies);
        // Neither an empty password nor a one-letter change ever verifies, in any row.
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(QString()));
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(QStringLiteral("correct horsf")));
    }

    // Two sets of the same password must yield different salts and therefore different hashes.
    void settingTwiceGivesFreshSaltAndHash()
    {
        const QString password = QStringLiteral("battery staple");
        QVERIFY(WalletSecuritySettings::setTransferPassword(password));
        const QString firstSalt = stored(kSaltKey).toString();
        const QString firstHash = stored(kHashKey).toString();
        QVERIFY(WalletSecuritySettings::setTransferPassword(password));
        const QString secondSalt = stored(kSaltKey).toString();
        const QString secondHash = stored(kHashKey).toString();

        QVERIFY(firstSalt != secondSalt);
        QVERIFY(firstHash != secondHash);
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(password));
        // Restoring the first pair makes the password verify again: each salt and hash are read as
        // a unit, with no other stored state involved.
        store(firstSalt, firstHash, {}, {});
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(password));
    }

    void clearTransferPassword_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("cleared");

        QTest::newRow("right password") << kKnownPassword << true;
        QTest::newRow("wrong password") << QStringLiteral("correct horsE") << false;
        QTest::newRow("empty password") << QString() << false;
    }
    // A password and both flags are stored first, so a refusal can be seen leaving all four keys
    // as they were.
    void clearTransferPassword()
    {
        QFETCH(QString, given);
        QFETCH(bool, cleared);
        store(kKnownSaltBase64, kKnownHashHex, true, true);

        QCOMPARE(WalletSecuritySettings::clearTransferPassword(given), cleared);

        const QSettings settings;
        // On success both salt and hash keys are removed, not blanked, and both flags are written
        // back as false.
        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), !cleared);
        QCOMPARE(settings.contains(kSaltKey), !cleared);
        QCOMPARE(settings.contains(kHashKey), !cleared);
        // The flag keys stay in both cases: cleared they hold false, refused
        // they keep what was stored.
        QVERIFY(settings.contains(kEncryptionKey));
        QVERIFY(settings.contains(kRequireKey));
        QCOMPARE(settings.value(kEncryptionKey).toBool(), !cleared);
        QCOMPARE(settings.value(kRequireKey).toBool(), !cleared);
        // After a refusal the old pair still verifies.
        QCOMPARE(WalletSecuritySettings::verifyTransferPassword(kKnownPassword), !cleared);
    }

    // With no password stored, clearing is refused even with a plausible password, and the stored
    // flags keep their values.
    void clearWithoutPasswordChangesNothing()
    {
        store({}, {}, true, false);
        QVERIFY(!WalletSecuritySettings::clearTransferPassword(kKnownPassword));
        QCOMPARE(stored(kEncryptionKey).toBool(), true);
        QCOMPARE(stored(kRequireKey).toBool(), false);
    }

    void setProtectionFlags_data()
    {
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<bool>("require");
        QTest::addColumn<bool>("encryption");

        QTest::newRow("password, both on") << true << true << true;
        QTest::newRow("password, send gate only") << true << true << false;
        QTest::newRow("password, encryption only") << true << false << true;
        QTest::newRow("password, both off") << true << false << false;
        // Without a password the call still succeeds and writes the flags, but they read off.
        QTest::newRow("no password, both on") << false << true << true;
    }
    void setProtectionFlags()
    {
        QFETCH(bool, withPassword);
        QFETCH(bool, require);
        QFETCH(bool, encryption);
        // Flags are seeded as the opposite of the requested values so the call must change both.
        if (withPassword)
            store(kKnownSaltBase64, kKnownHashHex, !encryption, !require);

        QVERIFY(WalletSecuritySettings::setProtectionFlags(require, encryption));

        // Stored as booleans under the keys, also when they count for nothing yet.
        QCOMPARE(stored(kRequireKey), QVariant(require));
        QCOMPARE(stored(kEncryptionKey), QVariant(encryption));
        // The effective value is the stored flag AND a password being present.
        QCOMPARE(WalletSecuritySettings::requireTransferPasswordForSend(), withPassword && require);
        QCOMPARE(WalletSecuritySettings::walletEncryptionEnabled(), withPassword && encryption);
        QCOMPARE(WalletSecuritySettings::verifyTransferPassword(kKnownPassword), withPassword);
    }

    // Flags that did not reach the disk must not hold in this run either.
    void protectionFlagsThatCannotBeWrittenKeepTheirValues()
    {
        // Encryption stored false and require absent; these must be the values still seen after
        // the failed write.
        store(kKnownSaltBase64, kKnownHashHex, false, {});
        // Kept open throughout, as the application keeps one: the store then
        // holds unsaved values in memory for every reader in this run.
        const QSettings held;
        // A folder where the settings file is: the tests run as root, which
        // file modes do not stop.
        const QString file = held.fileName();
        // Moving the file aside and making a folder at its path makes the flag save fail.
        QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
        QVERIFY(QDir().mkpath(file));

        // Must return false; held keeps the store open so any unsaved values would stay visible to
        // later readers in this run.
        const bool written = WalletSecuritySettings::setProtectionFlags(true, true);

        // The file is restored before any check, because a failing QVERIFY returns at once and
        // would leave the folder in place for later tests.
        QVERIFY(QDir(file).removeRecursively());
        QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
        {
            // A new time stamp makes the store read the file again.
            QFile moved(file);
            QVERIFY(moved.open(QIODevice::ReadWrite));
            QVERIFY(moved.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        }
        QVERIFY(!written);
        // Encryption is still false and require still absent, so the in-memory store was not left
        // with the values that failed to save.
        QCOMPARE(stored(kEncryptionKey), QVariant(false));
        QVERIFY(!stored(kRequireKey).isValid());
        QVERIFY(!WalletSecuritySettings::walletEncryptionEnabled());
        QVERIFY(!WalletSecuritySettings::requireTransferPasswordForSend());
        QVERIFY(WalletSecuritySettings::hasTransferPassword());
    }

    // The salt and verifier allow offline guessing: the file holding them is
    // the owner's alone, also when it existed before with a wider mode.
    void settingsFileWithVerifierIsOwnerOnly_data()
    {
        // Rows cover a file created by the call, a file and folder both created by it, and an
        // existing 0644 file.
        QTest::addColumn<bool>("existed");
        QTest::addColumn<bool>("folderExisted");
        QTest::newRow("file made by the first password") << false << true;
        QTest::newRow("file and folder made by the first password") << false << false;
        QTest::newRow("file written before, 0644") << true << true;
    }
    void settingsFileWithVerifierIsOwnerOnly()
    {
        QFETCH(bool, existed);
        QFETCH(bool, folderExisted);
        const QString file = QSettings().fileName();
        const QString folder = QFileInfo(file).absolutePath();
        // Starts without a settings file, so the first two rows have the call create it.
        QFile::remove(file);
        if (!folderExisted)
            QVERIFY(QDir(folder).removeRecursively());
        // With umask 022 new files would default to 0644 and folders to 0755, so 0600 and 0700
        // here come from the class itself.
        const mode_t umask = ::umask(022);
        if (existed) {
            // Writes an unrelated key so the existing file has content that must survive the
            // narrowing.
            QSettings other;
            other.setValue(QStringLiteral("WalletQt/explorerUrl"), QStringLiteral("http://explorer"));
            other.sync();
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        // The umask is put back right after the call, before any check can return early.
        const bool set = WalletSecuritySettings::setTransferPassword(QStringLiteral("long enough"));
        ::umask(umask);
        QVERIFY(set);
        // The file is 0600 in every row, including the one that started at 0644.
        QCOMPARE(TestFiles::modeOf(file), 0600);
        if (!folderExisted)
            QCOMPARE(TestFiles::modeOf(folder), 0700);
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(QStringLiteral("long enough")));
        // Narrowing the file keeps the keys already in it.
        if (existed)
            QCOMPARE(stored(QStringLiteral("WalletQt/explorerUrl")).toString(), QStringLiteral("http://explorer"));
        // Later saves of the store keep the mode.
        {
            // A plain QSettings save afterwards must not widen the file again.
            QSettings later;
            later.setValue(QStringLiteral("WalletQt/pollIntervalMs"), 7000);
            later.sync();
        }
        QCOMPARE(TestFiles::modeOf(file), 0600);
    }

    // The verifier is written only into a regular file of this user's: a
    // link (a dotfiles set-up) would be written through into a target of
    // any mode, anywhere. Refused, nothing is written and the password set
    // before stays.
    void settingsFileThatIsNotOwnerOnlyIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a 0644 file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
        QTest::newRow("file of another user") << "foreign";
    }
    // A password is set first so each row can show whether it survives the refused save.
    void settingsFileThatIsNotOwnerOnlyIsRefused()
    {
        QFETCH(QString, kind);
        const QString oldPassword = QStringLiteral("the old password");
        QVERIFY(WalletSecuritySettings::setTransferPassword(oldPassword));
        const QString file = QSettings().fileName();
        const QString target = TestEnvironment::home() + QStringLiteral("/dotfiles/velmora.conf");
        // Wiping home gives a fresh folder for the link target in every row.
        QDir(TestEnvironment::home()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        if (kind == QLatin1String("link") || kind == QLatin1String("foreign")) {
            // The link and foreign rows need a real file with the current contents, made 0644.
            QVERIFY(QFile::copy(file, target));
            QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        QVERIFY(QFile::remove(file));
        if (kind == QLatin1String("link") || kind == QLatin1String("dangling")) {
            // For the dangling row the target is never created, so the link points nowhere.
            QVERIFY(QFile::link(target, file));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else {
            QVERIFY(QFile::rename(target, file));
            // Owner and group go to 4242, another id than the test's; this needs root, which the
            // tests run as.
            QCOMPARE(::chown(QFile::encodeName(file).constData(), 4242, 4242), 0);
        }
        // For links, content and mode are taken from the target, where a write-through would land.
        const QString seen = QFileInfo(file).isSymLink() ? target : file;
        const QByteArray before = QFileInfo(seen).isFile() ? TestFiles::readBytes(seen) : QByteArray();
        // -1 stands for "does not exist", as for the dangling link's target.
        const int modeBefore = QFileInfo::exists(seen) ? TestFiles::modeOf(seen) : -1;

        const bool set = WalletSecuritySettings::setTransferPassword(QStringLiteral("the new password"));

        const bool fileAfter = QFileInfo(seen).isFile();
        const QByteArray after = fileAfter ? TestFiles::readBytes(seen) : QByteArray();
        const int modeAfter = QFileInfo::exists(seen) ? TestFiles::modeOf(seen) : -1;
        // Every kind is refused.
        QVERIFY(!set);
        // Neither the contents nor the mode of what the path leads to changed, so nothing was
        // written through it.
        QCOMPARE(after, before);
        QCOMPARE(modeAfter, modeBefore);
        // A link stays a link; the save did not replace it with a regular file.
        QCOMPARE(QFileInfo(file).isSymLink(), kind == QLatin1String("link") || kind == QLatin1String("dangling"));
        // Only the link and foreign rows still have a readable file holding the old pair, so only
        // there can the old password verify.
        if (kind == QLatin1String("link") || kind == QLatin1String("foreign"))
            QVERIFY(WalletSecuritySettings::verifyTransferPassword(oldPassword));
        // The new password never verifies, in any row.
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(QStringLiteral("the new password")));

        // Back to a plain file for the next test.
        if (QFileInfo(file).isDir())
            QVERIFY(QDir(file).removeRecursively());
        else
            QVERIFY(QFile::remove(file));
    }

    // The file is looked at again once the verifier is saved: one opened up
    // after the first look (here while the save waits for another writer's
    // lock) keeps no new verifier, and the password set before stays.
    void settingsFileOpenedUpDuringTheSaveIsRefused()
    {
        const QString oldPassword = QStringLiteral("the old password");
        const QString newPassword = QStringLiteral("the new password");
        QVERIFY(WalletSecuritySettings::setTransferPassword(oldPassword));
        const QString file = QSettings().fileName();
        // The old hash text is kept to find it in the file's bytes at the end.
        const QByteArray oldHash = stored(kHashKey).toString().toLatin1();
        QVERIFY(!oldHash.isEmpty());
        const auto openedUp = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther;
        QVERIFY(QFile::setPermissions(file, openedUp));
        // Holding this lock makes the thread's save wait after its first look at the file.
        QLockFile otherWriter(file + QStringLiteral(".lock"));
        QVERIFY(otherWriter.lock());
        // Starts true so a false result can only come from the thread.
        bool set = true;
        // setTransferPassword runs on another thread so this one can change the file's mode while
        // that save is blocked.
        std::unique_ptr<QThread> setter(
            QThread::create([&set, newPassword] { set = WalletSecuritySettings::setTransferPassword(newPassword); }));
        setter->start();

        // The first look narrows the file; the save cannot write before the lock is free.
        QTRY_COMPARE(TestFiles::modeOf(file), 0600);
        // Widened again after the first look narrowed it and while the save still waits on the
        // lock.
        QVERIFY(QFile::setPermissions(file, openedUp));
        otherWriter.unlock();
        // A 30-second bound makes a hung save fail the test rather than block it.
        QVERIFY(setter->wait(30000));

        // The save notices the widened file and refuses.
        QVERIFY(!set);
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(oldPassword));
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(newPassword));
        // The file on disk still holds the old verifier.
        QVERIFY(TestFiles::readBytes(file).contains(oldHash));
    }
};

VELMORA_TEST_GUILESS_MAIN(WalletSecuritySettingsTest)
#include "WalletSecuritySettingsTest.moc"
