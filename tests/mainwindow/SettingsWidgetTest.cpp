#include "mainwindow/SettingsWidget.h"

#include "rpc/RpcSettings.h"
#include "ui/Prompts.h"
#include "wallet/WalletSecuritySettings.h"

#include "FakePrompts.h"
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "ModalDriver.h"
#include "WheelInput.h"
#include "WidgetLookup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace {

const QString kWalletFile = QStringLiteral("/srv/velmora/wallets.json");
const QString kDataDir = QStringLiteral("/srv/velmora");
const QString kPassword = QStringLiteral("hunter22!");
const QString kOtherPassword = QStringLiteral("another-secret");

const QString kRequireKey = QStringLiteral("WalletQt/security/requireTransferPassword");
const QString kEncryptionKey = QStringLiteral("WalletQt/security/walletEncryptionEnabled");
const QString kSaltKey = QStringLiteral("WalletQt/security/transferPasswordSalt");
const QString kHashKey = QStringLiteral("WalletQt/security/transferPasswordHash");

const QString kExplorerRefused = QStringLiteral(
    "Explorer URL must be an https address, or an http one only to this computer, with no user, "
    "password, blank or control character.");

const QString kNeedsPassword =
    QStringLiteral("Set a transfer password before enabling send protection or wallet encryption.");

QVariant stored(const QString& key)
{
    const QSettings settings;
    return settings.value(key);
}

void storeValue(const QString& key, const QVariant& value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

// The tab with handles on its parts, found by the names they carry.
struct Tab
{
    std::unique_ptr<SettingsWidget> widget;

    Tab() : widget(std::make_unique<SettingsWidget>(kWalletFile, kDataDir, nullptr)) {}

    template <class T> T* part(const char* name) const { return childNamed<T>(*widget, name); }
    QLineEdit* explorer() const { return part<QLineEdit>("explorerUrlEdit"); }
    QSpinBox* poll() const { return part<QSpinBox>("pollIntervalSpin"); }
    QSpinBox* timeout() const { return part<QSpinBox>("timeoutSpin"); }
    QCheckBox* requirePassword() const { return part<QCheckBox>("requireTransferPasswordCheck"); }
    QCheckBox* encryption() const { return part<QCheckBox>("walletEncryptionCheck"); }
    QLabel* status() const { return part<QLabel>("securityStatusLabel"); }
    QPushButton* clearPassword() const { return part<QPushButton>("clearPasswordButton"); }
    QJsonObject config() const
    {
        return QJsonDocument::fromJson(part<QPlainTextEdit>("effectiveConfigView")->toPlainText().toUtf8())
            .object();
    }
    void click(const char* name) const { QTest::mouseClick(part<QPushButton>(name), Qt::LeftButton); }
};

QJsonObject configWith(const QJsonObject& overrides, const QStringList& missing = {})
{
    QJsonObject config{{"explorerUrl", "https://scan.example"},
                       {"pollIntervalMs", 7000},
                       {"timeoutMs", 9000},
                       {"requireTransferPasswordForSend", true},
                       {"walletEncryptionEnabled", true}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        config.insert(it.key(), it.value());
    for (const QString& key : missing)
        config.remove(key);
    return config;
}

QString writeImportFile(const QString& name, const QByteArray& bytes)
{
    const QString path = QDir(TestEnvironment::tempDir()).filePath(name);
    TestFiles::writeBytes(path, bytes);
    return path;
}

// A form the test can tell apart from what load() and the defaults put there.
void fillForm(const Tab& tab)
{
    tab.explorer()->setText(QStringLiteral("https://before.example"));
    tab.poll()->setValue(3000);
    tab.timeout()->setValue(4000);
}

// Puts a folder where the settings file is, so that the store can be
// neither read nor written (the tests run as root, which file modes do not
// stop); the file itself waits beside it.
void blockSettingsFile()
{
    const QString file = QSettings().fileName();
    QVERIFY(QFile::rename(file, file + QStringLiteral(".away")));
    QVERIFY(QDir().mkpath(file));
}

// Puts the file back with a new time stamp, so the store reads again what
// the disk holds (it caches the file and re-reads it only when it changed).
void unblockSettingsFile()
{
    const QString file = QSettings().fileName();
    QVERIFY(QDir(file).removeRecursively());
    QVERIFY(QFile::rename(file + QStringLiteral(".away"), file));
    QFile moved(file);
    QVERIFY(moved.open(QIODevice::ReadWrite));
    QVERIFY(moved.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
}

} // namespace

class SettingsWidgetTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

    void showsDefaultsWithoutStoredValues()
    {
        FakePrompts prompts;
        Tab tab;
        QCOMPARE(tab.part<QLabel>("networkLabel")->text(), QStringLiteral("Velmora Mainnet"));
        QCOMPARE(tab.part<QLabel>("rpcUrlLabel")->text(), RpcSettings::canonicalRpcUrl());
        QCOMPARE(tab.part<QLabel>("walletFileLabel")->text(), kWalletFile);
        QCOMPARE(tab.part<QLabel>("dataDirLabel")->text(), kDataDir);
        QVERIFY(tab.explorer()->text().isEmpty());
        QCOMPARE(tab.explorer()->placeholderText(), QStringLiteral("Optional explorer base URL"));
        QCOMPARE(tab.poll()->value(), 5000);
        QCOMPARE(tab.timeout()->value(), 8000);
        QCOMPARE(tab.poll()->minimum(), 1000);
        QCOMPARE(tab.poll()->maximum(), 600000);
        QCOMPARE(tab.timeout()->minimum(), 1000);
        QCOMPARE(tab.timeout()->maximum(), 120000);
        QCOMPARE(tab.poll()->singleStep(), 1000);
        QCOMPARE(tab.timeout()->singleStep(), 1000);
        QCOMPARE(tab.status()->text(), QStringLiteral("Transfer password: not configured"));
        QVERIFY(!tab.clearPassword()->isEnabled());
        QVERIFY(!tab.requirePassword()->isChecked());
        QVERIFY(!tab.encryption()->isChecked());
        QVERIFY(tab.requirePassword()->isEnabled());
        QVERIFY(tab.encryption()->isEnabled());
        QVERIFY(tab.part<QPlainTextEdit>("effectiveConfigView")->isReadOnly());
        // Loading writes nothing.
        QVERIFY(QSettings().allKeys().isEmpty());
    }

    void loadsStoredValues_data()
    {
        QTest::addColumn<QVariant>("explorer");
        QTest::addColumn<QVariant>("poll");
        QTest::addColumn<QVariant>("timeout");
        QTest::addColumn<QString>("expectedExplorer");
        QTest::addColumn<int>("expectedPoll");
        QTest::addColumn<int>("expectedTimeout");

        QTest::newRow("stored values") << QVariant("https://scan.example") << QVariant(15000)
                                       << QVariant(30000) << "https://scan.example" << 15000 << 30000;
        // Stored by an older version or by hand: treated as no explorer.
        QTest::newRow("stored explorer that is not a web address")
            << QVariant("smb://attacker.example/share") << QVariant(15000) << QVariant(30000) << QString() << 15000
            << 30000;
        QTest::newRow("stored explorer with a password")
            << QVariant("http://user:pw@evil.example/") << QVariant(15000) << QVariant(30000) << QString() << 15000
            << 30000;
        QTest::newRow("stored explorer without a scheme is shown as checked")
            << QVariant("localhost:8080/tx/") << QVariant(15000) << QVariant(30000)
            << "http://localhost:8080/tx/" << 15000 << 30000;
        QTest::newRow("stored explorer with a line feed inside")
            << QVariant("https://scan.example/\nhttps://evil.example/") << QVariant(15000) << QVariant(30000)
            << QString() << 15000 << 30000;
        QTest::newRow("numbers stored as text")
            << QVariant() << QVariant("2000") << QVariant("3000") << QString() << 2000 << 3000;
        QTest::newRow("not numbers read as 0, raised to the minimum")
            << QVariant() << QVariant("often") << QVariant("soon") << QString() << 1000 << 1000;
        QTest::newRow("beyond the ranges")
            << QVariant() << QVariant(9999999) << QVariant(9999999) << QString() << 600000 << 120000;
    }
    void loadsStoredValues()
    {
        QFETCH(QVariant, explorer);
        QFETCH(QVariant, poll);
        QFETCH(QVariant, timeout);
        QFETCH(QString, expectedExplorer);
        QFETCH(int, expectedPoll);
        QFETCH(int, expectedTimeout);

        if (explorer.isValid())
            storeValue(QStringLiteral("WalletQt/explorerUrl"), explorer);
        storeValue(QStringLiteral("WalletQt/pollIntervalMs"), poll);
        storeValue(QStringLiteral("WalletQt/timeoutMs"), timeout);

        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        QCOMPARE(tab.explorer()->text(), expectedExplorer);
        QCOMPARE(SettingsWidget::storedExplorerUrl(), expectedExplorer);
        QCOMPARE(tab.poll()->value(), expectedPoll);
        QCOMPARE(tab.timeout()->value(), expectedTimeout);
        QCOMPARE(tab.config().value("pollIntervalMs").toInt(), expectedPoll);
        QCOMPARE(applied.count(), 0);
    }

    void loadsTheFlagsOnlyWhileAPasswordExists_data()
    {
        QTest::addColumn<bool>("withPassword");
        QTest::newRow("password set: flags shown as stored") << true;
        QTest::newRow("no password: flags shown off") << false;
    }
    void loadsTheFlagsOnlyWhileAPasswordExists()
    {
        QFETCH(bool, withPassword);
        if (withPassword)
            QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(kRequireKey, true);
        storeValue(kEncryptionKey, true);

        FakePrompts prompts;
        Tab tab;
        QCOMPARE(tab.requirePassword()->isChecked(), withPassword);
        QCOMPARE(tab.encryption()->isChecked(), withPassword);
        QCOMPARE(tab.clearPassword()->isEnabled(), withPassword);
        QCOMPARE(tab.status()->text(), withPassword ? QStringLiteral("Transfer password: configured")
                                                    : QStringLiteral("Transfer password: not configured"));
        QCOMPARE(tab.config().value("requireTransferPasswordForSend").toBool(), withPassword);
    }

    void saveWritesEveryKeyAndAppliesOnce()
    {
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);

        tab.explorer()->setText(QStringLiteral("  https://scan.example/base  "));
        tab.poll()->setValue(12000);
        tab.timeout()->setValue(20000);
        tab.requirePassword()->setChecked(true);
        tab.encryption()->setChecked(true);
        tab.click("saveButton");

        QCOMPARE(applied.count(), 1);
        QCOMPARE(applied.at(0).at(0).toString(), QStringLiteral("https://scan.example/base"));
        QCOMPARE(applied.at(0).at(1).toInt(), 12000);
        QCOMPARE(applied.at(0).at(2).toInt(), 20000);
        QVERIFY(prompts.shown().isEmpty());

        QCOMPARE(stored("WalletQt/network").toString(), RpcSettings::canonicalNetwork());
        QCOMPARE(stored("WalletQt/network").toString(), QStringLiteral("mainnet"));
        QCOMPARE(stored("WalletQt/chainId").toInt(), RpcSettings::canonicalChainId());
        QCOMPARE(stored("WalletQt/explorerUrl").toString(), QStringLiteral("https://scan.example/base"));
        QCOMPARE(stored("WalletQt/pollIntervalMs").toInt(), 12000);
        QCOMPARE(stored("WalletQt/timeoutMs").toInt(), 20000);
        QCOMPARE(stored(kRequireKey).toBool(), true);
        QCOMPARE(stored(kEncryptionKey).toBool(), true);
        QVERIFY(WalletSecuritySettings::requireTransferPasswordForSend());
        QVERIFY(WalletSecuritySettings::walletEncryptionEnabled());
        QVERIFY(tab.requirePassword()->isChecked());

        // A second save is a second announcement, with the same values.
        tab.click("saveButton");
        QCOMPARE(applied.count(), 2);
        QCOMPARE(applied.at(1), applied.at(0));

        // What was saved is what a new tab shows.
        Tab reloaded;
        QCOMPARE(reloaded.explorer()->text(), QStringLiteral("https://scan.example/base"));
        QCOMPARE(reloaded.poll()->value(), 12000);
        QCOMPARE(reloaded.timeout()->value(), 20000);
        QVERIFY(reloaded.requirePassword()->isChecked());
        QVERIFY(reloaded.encryption()->isChecked());

        // Turning the flags off is saved as false, not left behind.
        reloaded.requirePassword()->setChecked(false);
        reloaded.encryption()->setChecked(false);
        prompts.answer(PromptKind::Text, kPassword);
        reloaded.click("saveButton");
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(stored(kRequireKey), QVariant(false));
        QCOMPARE(stored(kEncryptionKey), QVariant(false));
    }

    // The text decides, never a guess: what is kept is an https address of
    // the host the text names (http only to this computer), in its parsed
    // form, with no user part; anything else is refused (empty).
    void checkedExplorerUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");

        // A guess made hosts of these ("https", "http") and kept them.
        QTest::newRow("password holding a slash") << "https://user:hun/ter2@scan.example/" << QString();
        QTest::newRow("password holding a question mark") << "https://user:hun?ter2@scan.example/" << QString();
        QTest::newRow("password holding a hash") << "https://user:hun#ter2@scan.example/" << QString();
        QTest::newRow("port past 65535") << "https://scan.example:99999/tx/" << QString();
        QTest::newRow("port not a number") << "https://scan.example:abc/tx/" << QString();
        QTest::newRow("scheme without its colon") << "http//scan.example/tx/" << QString();
        QTest::newRow("https without its colon") << "https//scan.example/tx/" << QString();
        QTest::newRow("host followed by two slashes, no scheme") << "scan.example//tx/" << QString();
        // A scheme and a colon without "//" names no host.
        QTest::newRow("one slash after the scheme") << "https:/user:hunter2@scan.example/" << QString();
        QTest::newRow("no slash after the scheme") << "https:scan.example/tx/" << QString();
        QTest::newRow("tab between the scheme and its slashes") << "https:\t//scan.example/" << QString();
        QTest::newRow("script") << "javascript:alert(1)" << QString();
        QTest::newRow("mail") << "mailto:me@scan.example" << QString();
        QTest::newRow("user and password, no scheme") << "user:hunter2@scan.example/" << QString();
        QTest::newRow("scheme starting with a digit") << "1https://scan.example/" << QString();
        // Parsed as written: what a lenient reading would mend is refused.
        QTest::newRow("character a URL may not hold") << "https://scan.example/a{b}" << QString();
        QTest::newRow("broken percent code") << "https://scan.example/a%zzb" << QString();

        // The forms kept, as parsed.
        QTest::newRow("host and path without a scheme") << "explorer.example.org/tx/"
                                                        << "https://explorer.example.org/tx/";
        QTest::newRow("this computer without a scheme") << "localhost:8080/tx/" << "http://localhost:8080/tx/";
        QTest::newRow("host and port without a scheme") << "scan.example:8443/tx/"
                                                        << "https://scan.example:8443/tx/";
        QTest::newRow("loopback address and port, no scheme") << "127.0.0.1:8080" << "http://127.0.0.1:8080";
        QTest::newRow("loopback in brackets, no scheme") << "[::1]:8080/tx/" << "http://[::1]:8080/tx/";
        QTest::newRow("capitals") << "HTTPS://Scan.Example/" << "https://scan.example/";
        QTest::newRow("https with a port") << "https://scan.example:8443/tx/" << "https://scan.example:8443/tx/";
        QTest::newRow("http in capitals to another computer") << "HTTP://scan.example/" << QString();
        QTest::newRow("http in capitals to this computer") << "HTTP://LOCALHOST:8080/" << "http://localhost:8080/";
        QTest::newRow("other scheme") << "ftp://scan.example/" << QString();
        QTest::newRow("two slashes after the host, with a scheme") << "https://scan.example//tx/"
                                                                   << "https://scan.example//tx/";
        QTest::newRow("letters outside ASCII in the path") << QStringLiteral("https://scan.example/\u00e4/")
                                                           << "https://scan.example/%C3%A4/";
        QTest::newRow("an @ in the query") << "https://scan.example?from=a:b@c" << "https://scan.example?from=a:b@c";

        // The guards on what is kept.
        QTest::newRow("port 0") << "https://scan.example:0/" << QString();
        QTest::newRow("port 1") << "https://scan.example:1/" << "https://scan.example:1/";
        QTest::newRow("port 65535") << "https://scan.example:65535/" << "https://scan.example:65535/";
        QTest::newRow("port 65536") << "https://scan.example:65536/" << QString();
        QTest::newRow("port 0 without a scheme") << "scan.example:0/" << QString();
        QTest::newRow("port with a leading zero") << "https://scan.example:08443/" << "https://scan.example:8443/";
        QTest::newRow("empty user part") << "https://@scan.example/" << QString();
        QTest::newRow("empty user part, no scheme") << "@scan.example/" << QString();
        QTest::newRow("password without a user") << "https://:pw@scan.example/" << QString();
        QTest::newRow("user without a scheme") << "user@scan.example/tx/" << QString();
        QTest::newRow("no host") << "https:///tx/" << QString();
    }
    void checkedExplorerUrl()
    {
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QCOMPARE(SettingsWidget::checkedExplorerUrl(text), kept);
    }

    void validatesBeforeSaving_data()
    {
        QTest::addColumn<QString>("explorer");
        QTest::addColumn<bool>("requirePassword");
        QTest::addColumn<bool>("encryption");
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("savedExplorer");

        QTest::newRow("empty explorer") << QString() << false << false << false << QString() << QString();
        QTest::newRow("blanks are saved as empty")
            << QStringLiteral("   ") << false << false << false << QString() << QString();
        // A host without a scheme is read as https, which it needs; only this
        // computer's names are read as the plain http they may have.
        QTest::newRow("host without a scheme is https")
            << QStringLiteral("scan.example") << false << false << false << QString()
            << QStringLiteral("https://scan.example");
        QTest::newRow("host and path without a scheme is https")
            << QStringLiteral("explorer.example.org/tx/") << false << false << false << QString()
            << QStringLiteral("https://explorer.example.org/tx/");
        QTest::newRow("host named like another scheme is https")
            << QStringLiteral("ftp.example.org/tx/") << false << false << false << QString()
            << QStringLiteral("https://ftp.example.org/tx/");
        QTest::newRow("loopback address without a scheme is plain http")
            << QStringLiteral("127.0.0.1:8080/tx/") << false << false << false << QString()
            << QStringLiteral("http://127.0.0.1:8080/tx/");
        QTest::newRow("user name without a scheme") << QStringLiteral("user@scan.example/tx/") << false
                                                    << false << false << kExplorerRefused << QString();
        // Saved as it was checked, not as typed.
        QTest::newRow("loopback host without a scheme is saved with the scheme it was read with")
            << QStringLiteral("localhost:8080/tx/") << false << false << false << QString()
            << QStringLiteral("http://localhost:8080/tx/");
        QTest::newRow("full web address")
            << QStringLiteral("https://scan.example:8443/tx") << false << false << false << QString()
            << QStringLiteral("https://scan.example:8443/tx");
        QTest::newRow("scheme and host in capitals are saved in small letters")
            << QStringLiteral("HTTPS://Scan.Example/") << false << false << false << QString()
            << QStringLiteral("https://scan.example/");
        QTest::newRow("blanks and a line end around are trimmed")
            << QStringLiteral(" \thttps://scan.example/tx/ \n") << false << false << false << QString()
            << QStringLiteral("https://scan.example/tx/");
        QTest::newRow("an encoded blank is kept as encoded")
            << QStringLiteral("https://scan.example/a%20b/") << false << false << false << QString()
            << QStringLiteral("https://scan.example/a%20b/");
        QTest::newRow("blank inside") << QStringLiteral("https://scan.example/t x/") << false << false
                                      << false << kExplorerRefused << QString();
        QTest::newRow("blank inside a URL without a scheme")
            << QStringLiteral("localhost:8080/t x/") << false << false << false << kExplorerRefused
            << QString();
        QTest::newRow("tab inside") << QStringLiteral("https://scan.example/\ttx/") << false << false << false
                                    << kExplorerRefused << QString();
        QTest::newRow("line feed inside") << QStringLiteral("https://scan.example/\nhttps://evil.example/")
                                          << false << false << false << kExplorerRefused << QString();
        QTest::newRow("carriage return inside") << QStringLiteral("https://scan.example/\r/tx") << false
                                                << false << false << kExplorerRefused << QString();
        QTest::newRow("no-break space inside") << QStringLiteral("https://scan.example/\u00a0tx/") << false
                                               << false << false << kExplorerRefused << QString();
        QTest::newRow("control character inside") << QStringLiteral("https://scan.example/\u0001tx/") << false
                                                  << false << false << kExplorerRefused << QString();
        QTest::newRow("delete character inside") << QStringLiteral("https://scan.example/\u007ftx/") << false
                                                 << false << false << kExplorerRefused << QString();
        QTest::newRow("http to localhost") << QStringLiteral("http://localhost:18547/") << false << false << false
                                           << QString() << QStringLiteral("http://localhost:18547/");
        QTest::newRow("http to 127.0.0.0/8") << QStringLiteral("http://127.1.2.3/tx") << false << false << false
                                             << QString() << QStringLiteral("http://127.1.2.3/tx");
        QTest::newRow("http to ::1") << QStringLiteral("http://[::1]:8080") << false << false << false << QString()
                                     << QStringLiteral("http://[::1]:8080");
        QTest::newRow("http to another host") << QStringLiteral("http://scan.example/") << false << false
                                              << false << kExplorerRefused << QString();
        QTest::newRow("http to a name that starts like loopback")
            << QStringLiteral("http://127.0.0.1.evil.example/") << false << false << false << kExplorerRefused
            << QString();
        QTest::newRow("user and password") << QStringLiteral("http://user:pw@evil.example/") << false << false
                                           << false << kExplorerRefused << QString();
        QTest::newRow("user name on https") << QStringLiteral("https://user@scan.example/") << false << false
                                            << false << kExplorerRefused << QString();
        QTest::newRow("user name on loopback http") << QStringLiteral("http://me@localhost/") << false
                                                    << false << false << kExplorerRefused << QString();
        QTest::newRow("file share") << QStringLiteral("smb://attacker.example/share") << false << false
                                    << false << kExplorerRefused << QString();
        QTest::newRow("file URL with a host") << QStringLiteral("file://evil.example/etc/passwd") << false
                                              << false << false << kExplorerRefused << QString();
        QTest::newRow("script") << QStringLiteral("javascript://x/%0Aalert(1)") << false << false << false
                                << kExplorerRefused << QString();
        QTest::newRow("local file path has no host") << QStringLiteral("/home/user/explorer") << false
                                                     << false << false << kExplorerRefused << QString();
        QTest::newRow("file URL has no host")
            << QStringLiteral("file:///tmp/x") << false << false << false << kExplorerRefused << QString();
        QTest::newRow("scheme without host")
            << QStringLiteral("https://") << false << false << false << kExplorerRefused << QString();
        QTest::newRow("send protection without a password")
            << QString() << true << false << false << kNeedsPassword << QString();
        QTest::newRow("wallet encryption without a password")
            << QString() << false << true << false << kNeedsPassword << QString();
        QTest::newRow("bad URL is named before the missing password")
            << QStringLiteral("/nowhere") << true << true << false << kExplorerRefused << QString();
        QTest::newRow("both flags with a password")
            << QString() << true << true << true << QString() << QString();
    }
    void validatesBeforeSaving()
    {
        QFETCH(QString, explorer);
        QFETCH(bool, requirePassword);
        QFETCH(bool, encryption);
        QFETCH(bool, withPassword);
        QFETCH(QString, error);
        QFETCH(QString, savedExplorer);

        if (withPassword)
            QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        const QStringList keysBefore = QSettings().allKeys();

        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        tab.explorer()->setText(explorer);
        tab.requirePassword()->setChecked(requirePassword);
        tab.encryption()->setChecked(encryption);
        if (!error.isEmpty())
            prompts.answer(PromptKind::Warning);
        tab.click("saveButton");

        if (error.isEmpty()) {
            QVERIFY(prompts.shown().isEmpty());
            QCOMPARE(applied.count(), 1);
            QCOMPARE(applied.at(0).at(0).toString(), savedExplorer);
            QCOMPARE(stored("WalletQt/explorerUrl").toString(), savedExplorer);
            QCOMPARE(tab.explorer()->text(), savedExplorer);
            QCOMPARE(stored(kRequireKey).toBool(), requirePassword);
            QCOMPARE(stored(kEncryptionKey).toBool(), encryption);
        } else {
            QCOMPARE(prompts.shown().size(), 1);
            QCOMPARE(prompts.shown().at(0).kind, PromptKind::Warning);
            QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Invalid Settings"));
            QCOMPARE(prompts.shown().at(0).text, error);
            QCOMPARE(applied.count(), 0);
            QCOMPARE(QSettings().allKeys(), keysBefore);
            // The form keeps what the user typed, so it can be corrected.
            QCOMPARE(tab.explorer()->text(), explorer);
            QCOMPARE(tab.requirePassword()->isChecked(), requirePassword);
        }
    }

    void restoreDefaultsTouchesOnlyTheForm()
    {
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(QStringLiteral("WalletQt/explorerUrl"), QStringLiteral("https://scan.example"));
        storeValue(QStringLiteral("WalletQt/pollIntervalMs"), 20000);
        storeValue(QStringLiteral("WalletQt/timeoutMs"), 30000);
        storeValue(kRequireKey, true);
        storeValue(kEncryptionKey, true);

        FakePrompts prompts;
        {
            Tab tab;
            QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
            tab.click("defaultsButton");
            QVERIFY(tab.explorer()->text().isEmpty());
            QCOMPARE(tab.poll()->value(), 5000);
            QCOMPARE(tab.timeout()->value(), 8000);
            QVERIFY(!tab.requirePassword()->isChecked());
            QVERIFY(!tab.encryption()->isChecked());
            const QJsonObject config = tab.config();
            QCOMPARE(config.value("explorerUrl").toString(), QString());
            QCOMPARE(config.value("pollIntervalMs").toInt(), 5000);
            QCOMPARE(config.value("timeoutMs").toInt(), 8000);
            QCOMPARE(config.value("requireTransferPasswordForSend").toBool(), false);
            QCOMPARE(config.value("walletEncryptionEnabled").toBool(), false);
            QCOMPARE(applied.count(), 0);
        }
        QCOMPARE(stored("WalletQt/explorerUrl").toString(), QStringLiteral("https://scan.example"));
        QCOMPARE(stored("WalletQt/pollIntervalMs").toInt(), 20000);
        QCOMPARE(stored("WalletQt/timeoutMs").toInt(), 30000);
        QCOMPARE(stored(kRequireKey).toBool(), true);
        QCOMPARE(stored(kEncryptionKey).toBool(), true);
        QVERIFY(prompts.shown().isEmpty());
    }

    void effectiveConfigFollowsTheForm()
    {
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        FakePrompts prompts;
        Tab tab;
        tab.explorer()->setText(QStringLiteral(" https://scan.example "));
        tab.poll()->setValue(6000);
        tab.timeout()->setValue(7000);
        tab.requirePassword()->setChecked(true);

        const QJsonObject config = tab.config();
        const QJsonObject expected{{"network", RpcSettings::canonicalNetwork()},
                                   {"chainId", RpcSettings::canonicalChainId()},
                                   {"rpcUrl", RpcSettings::canonicalRpcUrl()},
                                   {"explorerUrl", "https://scan.example"},
                                   {"pollIntervalMs", 6000},
                                   {"timeoutMs", 7000},
                                   {"requireTransferPasswordForSend", true},
                                   {"walletEncryptionEnabled", false},
                                   {"walletFile", kWalletFile},
                                   {"dataDir", kDataDir}};
        QCOMPARE(config, expected);

        // The toolkit's indented form, keys in sorted order.
        const QString text = tab.part<QPlainTextEdit>("effectiveConfigView")->toPlainText();
        QCOMPARE(text, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Indented)));
        QVERIFY(text.indexOf(QLatin1String("\"chainId\"")) < text.indexOf(QLatin1String("\"walletFile\"")));

        tab.encryption()->setChecked(true);
        QCOMPARE(tab.config().value("walletEncryptionEnabled").toBool(), true);
    }

    void exportWritesTheShownConfig()
    {
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        FakePrompts prompts;
        Tab tab;
        tab.explorer()->setText(QStringLiteral("https://scan.example"));
        tab.poll()->setValue(11000);
        tab.requirePassword()->setChecked(true);

        const QString path = QDir(TestEnvironment::tempDir()).filePath(QStringLiteral("exported.json"));
        // An earlier, longer file in its place must be replaced whole.
        TestFiles::writeBytes(path, QByteArray(8192, 'x'));
        prompts.answer(PromptKind::SaveFile, path);
        tab.click("exportButton");

        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().at(0).kind, PromptKind::SaveFile);
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Export Settings"));
        QCOMPARE(prompts.shown().at(0).text,
                 QDir(QDir::homePath()).filePath(QStringLiteral("velmora-wallet-settings.json")));
        QCOMPARE(prompts.shown().at(0).informativeText, QStringLiteral("JSON Files (*.json)"));

        const QByteArray bytes = TestFiles::readBytes(path);
        QCOMPARE(bytes, QJsonDocument(tab.config()).toJson(QJsonDocument::Indented));
        const QJsonObject exported = QJsonDocument::fromJson(bytes).object();
        QCOMPARE(exported.value("walletFile").toString(), tab.part<QLabel>("walletFileLabel")->text());
        QCOMPARE(exported.value("dataDir").toString(), tab.part<QLabel>("dataDirLabel")->text());
        QCOMPARE(exported.value("pollIntervalMs").toInt(), 11000);
        QCOMPARE(exported.value("requireTransferPasswordForSend").toBool(), true);

        // Neither the password nor its verifier leaves the settings store.
        QCOMPARE(exported.keys().size(), 10);
        QVERIFY(!bytes.contains(kPassword.toUtf8()));
        QVERIFY(!bytes.contains(stored(kSaltKey).toString().toUtf8()));
        QVERIFY(!bytes.contains(stored(kHashKey).toString().toUtf8()));
        QVERIFY(!bytes.toLower().contains("salt"));
        QVERIFY(!bytes.toLower().contains("hash"));
    }

    // Names a text view writes otherwise (a no-break space as a space, a
    // line or paragraph separator as a line feed) are exported as they are,
    // so the file names the folders that exist.
    void exportWritesThePathsAsTheyAre_data()
    {
        QTest::addColumn<QString>("name"); // in the data folder's name and the wallets file's
        QTest::newRow("no-break space") << QStringLiteral("\u00a0data");
        QTest::newRow("line separator") << QStringLiteral("x\u2028y");
        QTest::newRow("paragraph separator") << QStringLiteral("x\u2029");
        QTest::newRow("no-break space and line separator") << QStringLiteral("\u00a0data\u2028y");
        QTest::newRow("plain blank") << QStringLiteral(" data");
    }
    void exportWritesThePathsAsTheyAre()
    {
        QFETCH(QString, name);
        const QString dataDir = QStringLiteral("/srv/velmora") + name;
        const QString walletFile = dataDir + QStringLiteral("/wallets") + name + QStringLiteral(".json");
        FakePrompts prompts;
        SettingsWidget tab(walletFile, dataDir, nullptr);
        const QString path = QDir(TestEnvironment::tempDir()).filePath(QStringLiteral("exported-paths.json"));
        prompts.answer(PromptKind::SaveFile, path);
        QTest::mouseClick(tab.findChild<QPushButton*>(QStringLiteral("exportButton")), Qt::LeftButton);
        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().size(), 1);

        const QJsonObject exported = QJsonDocument::fromJson(TestFiles::readBytes(path)).object();
        QCOMPARE(exported.value("dataDir").toString(), dataDir);
        QCOMPARE(exported.value("walletFile").toString(), walletFile);
    }

    void exportCancelledWritesNothing()
    {
        FakePrompts prompts;
        Tab tab;
        prompts.answer(PromptKind::SaveFile, QString());
        tab.click("exportButton");
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.pending(), 0);
        QVERIFY(QDir(QDir::homePath()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
    }

    void exportFailureIsReported()
    {
        FakePrompts prompts;
        Tab tab;
        // A regular file where a folder of the path should be.
        const QString blocker = QDir(TestEnvironment::tempDir()).filePath(QStringLiteral("not-a-folder"));
        TestFiles::writeBytes(blocker, "plain file");
        prompts.answer(PromptKind::SaveFile, blocker + QStringLiteral("/settings.json"));
        prompts.answer(PromptKind::Warning);
        tab.click("exportButton");

        QCOMPARE(prompts.shown().size(), 2);
        QCOMPARE(prompts.shown().at(1).kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().at(1).title, QStringLiteral("Export Failed"));
        QCOMPARE(prompts.shown().at(1).text, QStringLiteral("Unable to write the selected settings file."));
        QCOMPARE(TestFiles::readBytes(blocker), QByteArray("plain file"));
    }

    void importReadsTheEditableValues_data()
    {
        QTest::addColumn<QJsonObject>("overrides");
        QTest::addColumn<QString>("missingKey");
        QTest::addColumn<QString>("explorer");
        QTest::addColumn<int>("poll");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("requirePassword");
        QTest::addColumn<bool>("encryption");

        QTest::newRow("all five") << QJsonObject{} << QString() << "https://scan.example" << 7000 << 9000
                                  << true << true;
        QTest::newRow("poll above range is clamped")
            << QJsonObject{{"pollIntervalMs", 999999}} << QString() << "https://scan.example" << 600000
            << 9000 << true << true;
        QTest::newRow("poll below range is raised") << QJsonObject{{"pollIntervalMs", 999}} << QString()
                                                    << "https://scan.example" << 1000 << 9000 << true << true;
        QTest::newRow("fractional poll takes the default")
            << QJsonObject{{"pollIntervalMs", 1500.5}} << QString() << "https://scan.example" << 5000 << 9000
            << true << true;
        QTest::newRow("poll as text takes the default")
            << QJsonObject{{"pollIntervalMs", "7000"}} << QString() << "https://scan.example" << 5000 << 9000
            << true << true;
        QTest::newRow("huge poll is clamped, not wrapped")
            << QJsonObject{{"pollIntervalMs", 1e12}} << QString() << "https://scan.example" << 600000 << 9000
            << true << true;
        QTest::newRow("negative poll is raised") << QJsonObject{{"pollIntervalMs", -5000}} << QString()
                                                 << "https://scan.example" << 1000 << 9000 << true << true;
        QTest::newRow("missing time-out takes the default")
            << QJsonObject{} << QStringLiteral("timeoutMs") << "https://scan.example" << 7000 << 8000 << true
            << true;
        QTest::newRow("hugely negative time-out is raised")
            << QJsonObject{{"timeoutMs", -1e300}} << QString() << "https://scan.example" << 7000 << 1000
            << true << true;
        QTest::newRow("explorer not a string reads as empty")
            << QJsonObject{{"explorerUrl", 42}} << QString() << QString() << 7000 << 9000 << true << true;
        QTest::newRow("loopback http explorer is taken")
            << QJsonObject{{"explorerUrl", "http://127.0.0.1:18547"}} << QString() << "http://127.0.0.1:18547"
            << 7000 << 9000 << true << true;
        QTest::newRow("explorer without a scheme is taken as checked")
            << QJsonObject{{"explorerUrl", "localhost:8080/tx/"}} << QString() << "http://localhost:8080/tx/"
            << 7000 << 9000 << true << true;
        QTest::newRow("explorer host without a scheme is taken as https")
            << QJsonObject{{"explorerUrl", "explorer.example.org/tx/"}} << QString()
            << "https://explorer.example.org/tx/" << 7000 << 9000 << true << true;
        QTest::newRow("blank explorer reads as empty")
            << QJsonObject{{"explorerUrl", "   "}} << QString() << QString() << 7000 << 9000 << true << true;
        QTest::newRow("flags not booleans read as false")
            << QJsonObject{{"requireTransferPasswordForSend", "true"}, {"walletEncryptionEnabled", 1}}
            << QString() << "https://scan.example" << 7000 << 9000 << false << false;
        QTest::newRow("null values") << QJsonObject{{"explorerUrl", QJsonValue::Null},
                                                    {"pollIntervalMs", QJsonValue::Null},
                                                    {"walletEncryptionEnabled", QJsonValue::Null}}
                                     << QString() << QString() << 5000 << 9000 << true << false;
    }
    void importReadsTheEditableValues()
    {
        QFETCH(QJsonObject, overrides);
        QFETCH(QString, missingKey);
        QFETCH(QString, explorer);
        QFETCH(int, poll);
        QFETCH(int, timeout);
        QFETCH(bool, requirePassword);
        QFETCH(bool, encryption);

        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        const QString path = writeImportFile(QStringLiteral("import.json"),
                                             QJsonDocument(configWith(overrides, {missingKey})).toJson());

        FakePrompts prompts;
        Tab tab;
        fillForm(tab);
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        const QStringList keysBefore = QSettings().allKeys();
        prompts.answer(PromptKind::OpenFile, path);
        tab.click("importButton");

        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Import Settings"));
        QCOMPARE(prompts.shown().at(0).text, QDir::homePath());
        QCOMPARE(prompts.shown().at(0).informativeText, QStringLiteral("JSON Files (*.json)"));
        QCOMPARE(tab.explorer()->text(), explorer);
        QCOMPARE(tab.poll()->value(), poll);
        QCOMPARE(tab.timeout()->value(), timeout);
        QCOMPARE(tab.requirePassword()->isChecked(), requirePassword);
        QCOMPARE(tab.encryption()->isChecked(), encryption);
        QCOMPARE(tab.config().value("pollIntervalMs").toInt(), poll);
        QCOMPARE(tab.config().value("explorerUrl").toString(), explorer);
        // Imported values wait for Save like typed ones.
        QCOMPARE(applied.count(), 0);
        QCOMPARE(QSettings().allKeys(), keysBefore);
    }

    // A settings file whose explorer URL the check refuses: the field keeps
    // its text, the other values are imported as ever, and a warning after
    // the import names the refused value and what is wanted instead. The
    // value is named without its user part in any spelling, with what a box
    // would act on or hide written as codes.
    void refusedImportedExplorerUrlIsNamed_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("named");       // how the warning writes it
        QTest::addColumn<QStringList>("secrets"); // what no prompt may hold
        const QStringList password{QStringLiteral("hunter2")};
        const QStringList split{QStringLiteral("hun"), QStringLiteral("ter2")};

        QTest::newRow("tab inside") << "https://scan.example/\ttx/"
                                    << "https://scan.example/\\u0009tx/" << QStringList();
        QTest::newRow("line feed inside") << "https://scan.example/\nhttps://evil.example/"
                                          << "https://scan.example/\\u000ahttps://evil.example/" << QStringList();
        QTest::newRow("control character inside") << "https://scan.example/\u0001tx/"
                                                  << "https://scan.example/\\u0001tx/" << QStringList();
        QTest::newRow("delete character inside") << "https://scan.example/\u007ftx/"
                                                 << "https://scan.example/\\u007ftx/" << QStringList();
        QTest::newRow("next-line control inside") << QStringLiteral("https://scan.example/\u0085tx/")
                                                  << "https://scan.example/\\u0085tx/" << QStringList();
        QTest::newRow("line separator inside") << QStringLiteral("https://scan.example/\u2028tx/")
                                               << "https://scan.example/\\u2028tx/" << QStringList();
        QTest::newRow("paragraph separator inside") << QStringLiteral("https://scan.example/\u2029tx/")
                                                    << "https://scan.example/\\u2029tx/" << QStringList();
        QTest::newRow("right-to-left override, plain http elsewhere")
            << QStringLiteral("http://scan.example/\u202etx/") << "http://scan.example/\\u202etx/" << QStringList();
        QTest::newRow("zero width space, plain http elsewhere")
            << QStringLiteral("http://scan.example/\u200btx/") << "http://scan.example/\\u200btx/" << QStringList();
        QTest::newRow("format character past U+FFFF, plain http elsewhere")
            << QStringLiteral("http://scan.example/\U000E0001tx/") << "http://scan.example/\\U000e0001tx/"
            << QStringList();
        QTest::newRow("blank inside") << "https://scan.example/t x/"
                                      << "https://scan.example/t x/" << QStringList();
        QTest::newRow("no-break space inside") << QStringLiteral("https://scan.example/\u00a0tx/")
                                               << QStringLiteral("https://scan.example/\u00a0tx/") << QStringList();
        QTest::newRow("plain http elsewhere, blanks around") << "  http://scan.example/ "
                                                             << "http://scan.example/" << QStringList();
        QTest::newRow("file share") << "smb://attacker.example/share"
                                    << "smb://attacker.example/share" << QStringList();
        QTest::newRow("local file path") << "/home/user/explorer"
                                         << "/home/user/explorer" << QStringList();

        // Everything before the last "@" of what could be the authority.
        QTest::newRow("user only") << "https://someone@scan.example/"
                                   << "https://****@scan.example/" << QStringList{QStringLiteral("someone")};
        QTest::newRow("a token as the user name") << "https://hunter2@scan.example/"
                                                  << "https://****@scan.example/" << password;
        QTest::newRow("user and password") << "https://user:hunter2@scan.example/"
                                           << "https://****@scan.example/" << password;
        QTest::newRow("password holding a slash") << "https://user:hun/ter2@scan.example/"
                                                  << "https://****@scan.example/" << split;
        QTest::newRow("password holding a question mark") << "https://user:hun?ter2@scan.example/"
                                                          << "https://****@scan.example/" << split;
        QTest::newRow("password holding a hash") << "https://user:hun#ter2@scan.example/"
                                                 << "https://****@scan.example/" << split;
        QTest::newRow("password holding an @") << "https://user:hun@ter2@scan.example/tx?to=a@b"
                                               << "https://****@scan.example/tx?to=a@b" << split;
        QTest::newRow("password holding a line feed") << "https://user:hun\nter2@scan.example/"
                                                      << "https://****@scan.example/" << split;
        QTest::newRow("password and a port past 65535") << "https://user:hunter2@scan.example:99999/"
                                                        << "https://****@scan.example:99999/" << password;
        QTest::newRow("one slash after the scheme") << "https:/user:hunter2@scan.example/"
                                                    << "https:/****@scan.example/" << password;
        QTest::newRow("tab between the scheme and its slashes") << "https:\t//user:hunter2@scan.example/"
                                                                << "https:\\u0009//****@scan.example/" << password;
        QTest::newRow("backslashes after the scheme") << "https:\\\\user:hunter2@scan.example/"
                                                      << "https:\\\\****@scan.example/" << password;
        QTest::newRow("no slash after the scheme") << "https:user:hunter2@scan.example/"
                                                   << "****@scan.example/" << password;
        QTest::newRow("no scheme") << "user:hunter2@scan.example/"
                                   << "****@scan.example/" << password;
        QTest::newRow("two slashes, no scheme") << "//user:hunter2@scan.example/"
                                                << "****@scan.example/" << password;
        QTest::newRow("local file path with an @ and a colon") << "/home/user:a/b@c"
                                                               << "****@c" << QStringList{QStringLiteral("user:a")};
        // An "@" in a query or a path that follows the host is no user part.
        QTest::newRow("an @ in the query after the host") << "http://scan.example?from=a:b@c"
                                                          << "http://scan.example?from=a:b@c" << QStringList();
        QTest::newRow("an @ in the path after the host") << "http://scan.example/a:b@c"
                                                         << "http://scan.example/a:b@c" << QStringList();

        // Cut after 160 characters, with a place to break the line at least
        // every 20 of them.
        const QString prefix = QStringLiteral("https://scan.example/ ");
        const QString runs = (QString(20, QLatin1Char('a')) + QChar(0x200B)).repeated(6);
        QTest::newRow("a megabyte") << prefix + QString(1024 * 1024, QLatin1Char('a'))
                                    << prefix + runs + QString(18, QLatin1Char('a')) + QChar(0x2026) << QStringList();
        QTest::newRow("cut before a code, not inside it")
            << prefix + QString(136, QLatin1Char('a')) + QStringLiteral("\tb")
            << prefix + runs + QString(16, QLatin1Char('a')) + QChar(0x2026) << QStringList();
        QTest::newRow("160 characters, not cut") << prefix + QString(138, QLatin1Char('a'))
                                                 << prefix + runs + QString(18, QLatin1Char('a')) << QStringList();
    }
    void refusedImportedExplorerUrlIsNamed()
    {
        QFETCH(QString, url);
        QFETCH(QString, named);
        QFETCH(QStringList, secrets);
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        const QString path = writeImportFile(QStringLiteral("refused-explorer.json"),
                                             QJsonDocument(configWith({{"explorerUrl", url}})).toJson());
        FakePrompts prompts;
        Tab tab;
        fillForm(tab);
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        const QStringList keysBefore = QSettings().allKeys();
        prompts.answer(PromptKind::OpenFile, path).answer(PromptKind::Warning);
        tab.click("importButton");

        QCOMPARE(prompts.shown().size(), 2);
        const FakePrompts::Shown& warning = prompts.shown().at(1);
        QCOMPARE(warning.kind, PromptKind::Warning);
        QCOMPARE(warning.title, QStringLiteral("Explorer URL Not Imported"));
        QCOMPARE(warning.text, QStringLiteral("The explorer URL in the file was not imported:\n%1\n\n%2\n\n"
                                              "The other settings were imported.")
                                   .arg(named, kExplorerRefused));
        for (const FakePrompts::Shown& shown : prompts.shown()) {
            for (const QString& secret : secrets) {
                QVERIFY2(!shown.title.contains(secret) && !shown.text.contains(secret) &&
                             !shown.informativeText.contains(secret),
                         qPrintable(shown.text));
            }
        }
        // The field as it was; everything else from the file.
        QCOMPARE(tab.explorer()->text(), QStringLiteral("https://before.example"));
        QCOMPARE(tab.poll()->value(), 7000);
        QCOMPARE(tab.timeout()->value(), 9000);
        QVERIFY(tab.requirePassword()->isChecked());
        QVERIFY(tab.encryption()->isChecked());
        QCOMPARE(tab.config().value("explorerUrl").toString(), QStringLiteral("https://before.example"));
        QCOMPARE(tab.config().value("pollIntervalMs").toInt(), 7000);
        QCOMPARE(applied.count(), 0);
        QCOMPARE(QSettings().allKeys(), keysBefore);
    }

    // 600 line and paragraph separators and a right-to-left override in a
    // refused URL: the warning, shown as the wallet shows it, is a box of a
    // few lines within the screen, and nothing in it reorders what it shows.
    void refusedUrlFullOfSeparatorsKeepsTheWarningSmall()
    {
        QString url = QStringLiteral("http://scan.example/\u202e");
        for (int i = 0; i < 300; ++i)
            url += QStringLiteral("\u2028\u2029");
        url += QStringLiteral("tx/");
        const QString path = writeImportFile(QStringLiteral("separators.json"),
                                             QJsonDocument(configWith({{"explorerUrl", url}})).toJson());
        FakePrompts prompts;
        Tab tab;
        prompts.answer(PromptKind::OpenFile, path).answer(PromptKind::Warning);
        tab.click("importButton");
        QCOMPARE(prompts.pending(), 0);
        const QString text = prompts.shown().at(1).text;
        QVERIFY(text.contains(QStringLiteral("http://scan.example/\\u202e\\u2028\\u2029")));
        for (const QChar c : text)
            QVERIFY2(!QStringView(u"\u202e\u2028\u2029").contains(c), qPrintable(QString::number(c.unicode(), 16)));

        QSize boxSize;
        int lines = 0;
        onNextDialog<QMessageBox>([&boxSize, &lines](QMessageBox* box) {
            const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            boxSize = box->size();
            lines = label->height() / label->fontMetrics().lineSpacing();
            box->accept();
        });
        QtPrompts().message(PromptKind::Warning, nullptr, prompts.shown().at(1).title, text, QMessageBox::Ok,
                            QMessageBox::NoButton);
        const QSize screen = QGuiApplication::primaryScreen()->availableSize();
        QVERIFY2(lines > 0 && lines <= 12, qPrintable(QString::number(lines)));
        QVERIFY2(boxSize.width() < screen.width() && boxSize.height() < screen.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(boxSize.width()).arg(boxSize.height())));
    }

    // A refused explorer URL, stored or imported, reads as none, and the log
    // says so without the text, which may carry a password or a token.
    void refusedExplorerUrlIsLoggedWithoutIt_data()
    {
        QTest::addColumn<bool>("imported");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("secret"); // the part of it that must not reach the log
        QTest::newRow("stored, with a password") << false << "https://user:hunter2@scan.example/" << "hunter2";
        QTest::newRow("stored, with a line feed inside")
            << false << "https://scan.example/\n?key=token-123" << "token-123";
        QTest::newRow("imported, with a password") << true << "https://user:hunter2@scan.example/" << "hunter2";
        QTest::newRow("imported, with a blank inside") << true << "https://scan.example/a b?key=token-123"
                                                       << "token-123";
        QTest::newRow("imported, plain http elsewhere") << true << "http://token-123.example/" << "token-123";
    }
    void refusedExplorerUrlIsLoggedWithoutIt()
    {
        QFETCH(bool, imported);
        QFETCH(QString, url);
        QFETCH(QString, secret);
        if (!imported)
            storeValue(QStringLiteral("WalletQt/explorerUrl"), url);
        LogCapture log;
        FakePrompts prompts;
        Tab tab;
        if (imported) {
            prompts.answer(PromptKind::OpenFile,
                           writeImportFile(QStringLiteral("refused.json"),
                                           QJsonDocument(configWith({{"explorerUrl", url}})).toJson()));
            prompts.answer(PromptKind::Warning);
            tab.click("importButton");
            QCOMPARE(prompts.pending(), 0);
        }
        QVERIFY(tab.explorer()->text().isEmpty());
        QCOMPARE(tab.config().value("explorerUrl").toString(), QString());
        const QString expected = imported ? QStringLiteral("Ignoring the imported explorer URL")
                                          : QStringLiteral("Ignoring the stored explorer URL");
        const QStringList warnings = log.texts(QtWarningMsg);
        QCOMPARE(warnings.filter(expected).size(), 1);
        QVERIFY2(!log.allText().contains(secret), qPrintable(log.allText()));
    }

    void importWithoutPasswordUnchecksTheFlags()
    {
        const QString path =
            writeImportFile(QStringLiteral("flags.json"), QJsonDocument(configWith({})).toJson());
        FakePrompts prompts;
        Tab tab;
        prompts.answer(PromptKind::OpenFile, path);
        tab.click("importButton");
        QCOMPARE(tab.explorer()->text(), QStringLiteral("https://scan.example"));
        QVERIFY(!tab.requirePassword()->isChecked());
        QVERIFY(!tab.encryption()->isChecked());
        QCOMPARE(tab.config().value("walletEncryptionEnabled").toBool(), false);
    }

    void importRefusesBadFiles_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");

        const QString unreadable = QStringLiteral("Unable to read the selected settings file.");
        const QString notJson = QStringLiteral("The selected file is not valid JSON.");
        QTest::newRow("missing file") << QStringLiteral("missing.json") << QByteArray() << unreadable;
        QTest::newRow("not JSON") << QStringLiteral("garbage.json") << QByteArray("pollIntervalMs=7000")
                                  << notJson;
        QTest::newRow("truncated JSON")
            << QStringLiteral("truncated.json") << QByteArray("{\"timeoutMs\": 90") << notJson;
        QTest::newRow("an array") << QStringLiteral("array.json") << QByteArray("[{\"timeoutMs\": 9000}]")
                                  << notJson;
        QTest::newRow("empty file") << QStringLiteral("empty.json") << QByteArray("") << notJson;
    }
    void importRefusesBadFiles()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);

        QString path = QDir(TestEnvironment::tempDir()).filePath(fileName);
        if (fileName != QLatin1String("missing.json"))
            path = writeImportFile(fileName, bytes);
        else
            QVERIFY(!QFile::exists(path));

        FakePrompts prompts;
        Tab tab;
        fillForm(tab);
        const QJsonObject configBefore = tab.config();
        prompts.answer(PromptKind::OpenFile, path);
        prompts.answer(PromptKind::Warning);
        tab.click("importButton");

        QCOMPARE(prompts.shown().size(), 2);
        QCOMPARE(prompts.shown().at(1).kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().at(1).title, QStringLiteral("Import Failed"));
        QCOMPARE(prompts.shown().at(1).text, message);
        QCOMPARE(tab.explorer()->text(), QStringLiteral("https://before.example"));
        QCOMPARE(tab.poll()->value(), 3000);
        QCOMPARE(tab.timeout()->value(), 4000);
        QCOMPARE(tab.config(), configBefore);
    }

    void importCancelledChangesNothing()
    {
        FakePrompts prompts;
        Tab tab;
        fillForm(tab);
        prompts.answer(PromptKind::OpenFile, QString());
        tab.click("importButton");
        QCOMPARE(prompts.shown().size(), 1);
        QCOMPARE(tab.explorer()->text(), QStringLiteral("https://before.example"));
        QCOMPARE(tab.poll()->value(), 3000);
    }

    void exportThenImportRestoresOnlyTheEditableValues()
    {
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        const QString path = QDir(TestEnvironment::tempDir()).filePath(QStringLiteral("round-trip.json"));
        FakePrompts prompts;
        {
            Tab source;
            source.explorer()->setText(QStringLiteral("https://scan.example"));
            source.poll()->setValue(21000);
            source.timeout()->setValue(33000);
            source.requirePassword()->setChecked(true);
            source.encryption()->setChecked(false);
            prompts.answer(PromptKind::SaveFile, path);
            source.click("exportButton");
        }

        SettingsWidget other(QStringLiteral("/elsewhere/wallets.json"), QStringLiteral("/elsewhere"),
                             nullptr);
        prompts.answer(PromptKind::OpenFile, path);
        QTest::mouseClick(other.findChild<QPushButton*>(QStringLiteral("importButton")), Qt::LeftButton);
        QCOMPARE(other.findChild<QLineEdit*>(QStringLiteral("explorerUrlEdit"))->text(),
                 QStringLiteral("https://scan.example"));
        QCOMPARE(other.findChild<QSpinBox*>(QStringLiteral("pollIntervalSpin"))->value(), 21000);
        QCOMPARE(other.findChild<QSpinBox*>(QStringLiteral("timeoutSpin"))->value(), 33000);
        QVERIFY(other.findChild<QCheckBox*>(QStringLiteral("requireTransferPasswordCheck"))->isChecked());
        QVERIFY(!other.findChild<QCheckBox*>(QStringLiteral("walletEncryptionCheck"))->isChecked());
        // The paths belong to the tab that imports, not to the file.
        QCOMPARE(other.findChild<QLabel*>(QStringLiteral("walletFileLabel"))->text(),
                 QStringLiteral("/elsewhere/wallets.json"));
        QCOMPARE(other.findChild<QLabel*>(QStringLiteral("dataDirLabel"))->text(),
                 QStringLiteral("/elsewhere"));
        QCOMPARE(
            QJsonDocument::fromJson(other.findChild<QPlainTextEdit*>(QStringLiteral("effectiveConfigView"))
                                        ->toPlainText()
                                        .toUtf8())
                .object()
                .value("walletFile")
                .toString(),
            QStringLiteral("/elsewhere/wallets.json"));
        QCOMPARE(prompts.pending(), 0);
    }

    void setTransferPasswordFlows_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QStringList>("answers");         // a null entry cancels that prompt
        QTest::addColumn<QStringList>("expectedPrompts"); // "title|label" of each input, then the box title
        QTest::addColumn<QString>("finalBox");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<QString>("verifies"); // the password that verifies afterwards, empty for none

        const QString askNew =
            QStringLiteral("Set Transfer Password|Enter a transfer password (8+ characters):");
        const QString askConfirm =
            QStringLiteral("Confirm Transfer Password|Re-enter the transfer password:");
        const QString askCurrent = QStringLiteral("Set Transfer Password|Enter current transfer password:");

        QTest::newRow("new password accepted after confirmation")
            << false << QStringList{QStringLiteral("12345678"), QStringLiteral("12345678")}
            << QStringList{askNew, askConfirm} << QStringLiteral("Password Saved")
            << QStringLiteral("Transfer password has been updated.") << QStringLiteral("12345678");
        QTest::newRow("seven characters are too weak")
            << false << QStringList{QStringLiteral("1234567")} << QStringList{askNew}
            << QStringLiteral("Weak Password")
            << QStringLiteral("Transfer password must be at least 8 characters.") << QString();
        QTest::newRow("entries differ")
            << false << QStringList{kPassword, kPassword + QLatin1Char('x')}
            << QStringList{askNew, askConfirm} << QStringLiteral("Password Mismatch")
            << QStringLiteral("The two password entries do not match.") << QString();
        QTest::newRow("first entry cancelled")
            << false << QStringList{QString()} << QStringList{askNew} << QString() << QString() << QString();
        QTest::newRow("confirmation cancelled")
            << false << QStringList{kPassword, QString()} << QStringList{askNew, askConfirm} << QString()
            << QString() << QString();
        QTest::newRow("change needs the current password")
            << true << QStringList{kPassword, kOtherPassword, kOtherPassword}
            << QStringList{askCurrent, askNew, askConfirm} << QStringLiteral("Password Saved")
            << QStringLiteral("Transfer password has been updated.") << kOtherPassword;
        QTest::newRow("wrong current password changes nothing")
            << true << QStringList{kOtherPassword} << QStringList{askCurrent}
            << QStringLiteral("Authorization Failed")
            << QStringLiteral("Current transfer password is incorrect.") << kPassword;
        QTest::newRow("empty current password is wrong")
            << true << QStringList{QStringLiteral("")} << QStringList{askCurrent}
            << QStringLiteral("Authorization Failed")
            << QStringLiteral("Current transfer password is incorrect.") << kPassword;
        QTest::newRow("current password cancelled")
            << true << QStringList{QString()} << QStringList{askCurrent} << QString() << QString()
            << kPassword;
        QTest::newRow("weak replacement keeps the old one")
            << true << QStringList{kPassword, QStringLiteral("short")} << QStringList{askCurrent, askNew}
            << QStringLiteral("Weak Password")
            << QStringLiteral("Transfer password must be at least 8 characters.") << kPassword;
    }
    void setTransferPasswordFlows()
    {
        QFETCH(bool, existing);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expectedPrompts);
        QFETCH(QString, finalBox);
        QFETCH(QString, finalText);
        QFETCH(QString, verifies);

        if (existing)
            QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(kRequireKey, existing);
        storeValue(kEncryptionKey, existing);
        const QString saltBefore = stored(kSaltKey).toString();

        FakePrompts prompts;
        Tab tab;
        for (const QString& answer : answers)
            prompts.answer(PromptKind::Text, answer);
        if (!finalBox.isEmpty())
            prompts.answer(finalBox == QLatin1String("Password Saved") ? PromptKind::Information
                                                                       : PromptKind::Warning);
        LogCapture log;
        tab.click("setPasswordButton");

        QCOMPARE(prompts.pending(), 0);
        QStringList seen;
        for (const FakePrompts::Shown& shown : prompts.shown()) {
            if (shown.kind == PromptKind::Text)
                seen << shown.title + QLatin1Char('|') + shown.text;
        }
        QCOMPARE(seen, expectedPrompts);
        const int boxes = int(prompts.shown().size()) - int(seen.size());
        QCOMPARE(boxes, finalBox.isEmpty() ? 0 : 1);
        if (!finalBox.isEmpty()) {
            QCOMPARE(prompts.shown().last().title, finalBox);
            QCOMPARE(prompts.shown().last().text, finalText);
        }

        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), !verifies.isEmpty());
        if (!verifies.isEmpty())
            QVERIFY(WalletSecuritySettings::verifyTransferPassword(verifies));
        if (finalBox != QLatin1String("Password Saved"))
            QCOMPARE(stored(kSaltKey).toString(), saltBefore);
        for (const QString& answer : answers) {
            if (!answer.isEmpty() && answer != verifies)
                QVERIFY(!WalletSecuritySettings::verifyTransferPassword(answer));
        }

        QCOMPARE(tab.status()->text(), verifies.isEmpty()
                                           ? QStringLiteral("Transfer password: not configured")
                                           : QStringLiteral("Transfer password: configured"));
        QCOMPARE(tab.clearPassword()->isEnabled(), !verifies.isEmpty());
        // Setting a password leaves the flags, stored and shown, as they were.
        QCOMPARE(stored(kRequireKey).toBool(), existing);
        QCOMPARE(stored(kEncryptionKey).toBool(), existing);
        QCOMPARE(tab.requirePassword()->isChecked(), existing);

        // No typed password shows up in the log or anywhere on the tab.
        for (const LogCapture::Line& line : log.lines()) {
            for (const QString& answer : answers)
                QVERIFY2(answer.isEmpty() || !line.text.contains(answer), qPrintable(line.text));
        }
        for (const QString& answer : answers) {
            if (answer.isEmpty())
                continue;
            for (const QLabel* label : tab.widget->findChildren<QLabel*>())
                QVERIFY(!label->text().contains(answer));
            QVERIFY(!tab.part<QPlainTextEdit>("effectiveConfigView")->toPlainText().contains(answer));
        }
    }

    void newPasswordThenFlagsCanBeSaved()
    {
        FakePrompts prompts;
        Tab tab;
        prompts.answer(PromptKind::Text, kPassword).answer(PromptKind::Text, kPassword);
        prompts.answer(PromptKind::Information);
        tab.click("setPasswordButton");
        QVERIFY(tab.clearPassword()->isEnabled());

        tab.requirePassword()->setChecked(true);
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        tab.click("saveButton");
        QCOMPARE(applied.count(), 1);
        QVERIFY(WalletSecuritySettings::requireTransferPasswordForSend());
        QVERIFY(!WalletSecuritySettings::walletEncryptionEnabled());
    }

    void clearTransferPasswordFlows_data()
    {
        QTest::addColumn<QString>("answer"); // null cancels
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cleared");

        QTest::newRow("right password clears it and the locks")
            << kPassword << QStringLiteral("Password Cleared")
            << QStringLiteral("Transfer password and security locks were removed.") << true;
        QTest::newRow("wrong password changes nothing")
            << kOtherPassword << QStringLiteral("Authorization Failed")
            << QStringLiteral("Current transfer password is incorrect.") << false;
        QTest::newRow("cancelled") << QString() << QString() << QString() << false;
    }
    void clearTransferPasswordFlows()
    {
        QFETCH(QString, answer);
        QFETCH(QString, box);
        QFETCH(QString, text);
        QFETCH(bool, cleared);

        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(kRequireKey, true);
        storeValue(kEncryptionKey, true);

        FakePrompts prompts;
        Tab tab;
        QVERIFY(tab.requirePassword()->isChecked());
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        prompts.answer(PromptKind::Text, answer);
        if (!box.isEmpty())
            prompts.answer(cleared ? PromptKind::Information : PromptKind::Warning);
        tab.click("clearPasswordButton");

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().at(0).title, QStringLiteral("Clear Transfer Password"));
        QCOMPARE(prompts.shown().at(0).text, QStringLiteral("Enter current transfer password:"));
        QCOMPARE(prompts.shown().size(), box.isEmpty() ? 1 : 2);
        if (!box.isEmpty()) {
            QCOMPARE(prompts.shown().at(1).title, box);
            QCOMPARE(prompts.shown().at(1).text, text);
        }

        QCOMPARE(WalletSecuritySettings::hasTransferPassword(), !cleared);
        QCOMPARE(tab.requirePassword()->isChecked(), !cleared);
        QCOMPARE(tab.encryption()->isChecked(), !cleared);
        QCOMPARE(tab.clearPassword()->isEnabled(), !cleared);
        QCOMPARE(tab.status()->text(), cleared ? QStringLiteral("Transfer password: not configured")
                                               : QStringLiteral("Transfer password: configured"));
        QCOMPARE(stored(kRequireKey), QVariant(!cleared));
        QCOMPARE(stored(kEncryptionKey), QVariant(!cleared));
        QCOMPARE(tab.config().value("walletEncryptionEnabled").toBool(), !cleared);
        QCOMPARE(applied.count(), 0);
    }

    // With a transfer password set, a Save that turns a protection off asks
    // for it first, whether the form was changed by hand or by an import.
    void loweringProtectionAsksForThePassword_data()
    {
        QTest::addColumn<QString>("change"); // "send", "encryption" or "import"
        QTest::addColumn<QString>("entry");  // null: cancelled
        QTest::addColumn<bool>("saved");

        for (const char* change : {"send", "encryption", "import"}) {
            const QString name = QString::fromLatin1(change);
            QTest::newRow(qPrintable(name + ", right password")) << name << kPassword << true;
            QTest::newRow(qPrintable(name + ", wrong password")) << name << kOtherPassword << false;
            QTest::newRow(qPrintable(name + ", empty entry")) << name << QStringLiteral("") << false;
            QTest::newRow(qPrintable(name + ", cancelled")) << name << QString() << false;
        }
    }
    void loweringProtectionAsksForThePassword()
    {
        QFETCH(QString, change);
        QFETCH(QString, entry);
        QFETCH(bool, saved);

        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(kRequireKey, true);
        storeValue(kEncryptionKey, true);
        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        if (change == QLatin1String("send")) {
            tab.requirePassword()->setChecked(false);
        } else if (change == QLatin1String("encryption")) {
            tab.encryption()->setChecked(false);
        } else {
            const QString path = writeImportFile(
                QStringLiteral("lowering.json"),
                QJsonDocument(configWith({{"requireTransferPasswordForSend", false}, {"walletEncryptionEnabled", false}}))
                    .toJson());
            prompts.answer(PromptKind::OpenFile, path);
            tab.click("importButton");
            QVERIFY(!tab.requirePassword()->isChecked());
            QVERIFY(!tab.encryption()->isChecked());
        }
        const int before = int(prompts.shown().size());
        prompts.answer(PromptKind::Text, entry);
        const bool refused = !entry.isNull() && !saved;
        if (refused)
            prompts.answer(PromptKind::Warning);
        tab.click("saveButton");

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().at(before).kind, PromptKind::Text);
        QCOMPARE(prompts.shown().at(before).title, QStringLiteral("Transfer Password"));
        QCOMPARE(prompts.shown().at(before).text, QStringLiteral("Enter transfer password to change security settings:"));
        QCOMPARE(int(prompts.shown().size()), before + (refused ? 2 : 1));
        if (refused) {
            QCOMPARE(prompts.shown().last().title, QStringLiteral("Authorization Failed"));
            QCOMPARE(prompts.shown().last().text, QStringLiteral("Transfer password is incorrect."));
        }
        QCOMPARE(applied.count(), saved ? 1 : 0);
        QCOMPARE(WalletSecuritySettings::requireTransferPasswordForSend(),
                 !saved || change == QLatin1String("encryption"));
        QCOMPARE(WalletSecuritySettings::walletEncryptionEnabled(), !saved || change == QLatin1String("send"));
        if (!saved) // nothing else was written either
            QVERIFY(!stored("WalletQt/pollIntervalMs").isValid());
    }

    // Raising a protection, or saving with both left on, asks nothing.
    void keepingOrRaisingProtectionAsksNothing_data()
    {
        QTest::addColumn<bool>("storedOn");
        QTest::newRow("both stay on") << true;
        QTest::newRow("both turned on") << false;
    }
    void keepingOrRaisingProtectionAsksNothing()
    {
        QFETCH(bool, storedOn);
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue(kRequireKey, storedOn);
        storeValue(kEncryptionKey, storedOn);
        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        tab.requirePassword()->setChecked(true);
        tab.encryption()->setChecked(true);
        tab.poll()->setValue(6000);
        tab.click("saveButton");
        QVERIFY(prompts.shown().isEmpty());
        QCOMPARE(applied.count(), 1);
        QVERIFY(WalletSecuritySettings::walletEncryptionEnabled());
        QCOMPARE(stored("WalletQt/pollIntervalMs").toInt(), 6000);
    }

    // A settings file that cannot be written: the save is reported, nothing
    // is applied, and this run goes on with what the file holds.
    void failedSaveIsReported_data()
    {
        QTest::addColumn<bool>("turnEncryptionOn");
        QTest::newRow("preferences") << false;
        QTest::newRow("wallet encryption turned on") << true;
    }
    void failedSaveIsReported()
    {
        QFETCH(bool, turnEncryptionOn);
        QVERIFY(WalletSecuritySettings::setTransferPassword(kPassword));
        storeValue("WalletQt/pollIntervalMs", 5000);
        FakePrompts prompts;
        Tab tab;
        QSignalSpy applied(tab.widget.get(), &SettingsWidget::settingsApplied);
        tab.poll()->setValue(9000);
        tab.encryption()->setChecked(turnEncryptionOn);
        blockSettingsFile();
        prompts.answer(PromptKind::Warning);
        tab.click("saveButton");
        unblockSettingsFile();

        QCOMPARE(prompts.titles(), QStringList{"Settings Not Saved"});
        QCOMPARE(prompts.shown().at(0).kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().at(0).text,
                 QStringLiteral("Nothing was changed.\n\nThe settings file %1 could not be written.")
                     .arg(QSettings().fileName()));
        QCOMPARE(applied.count(), 0);
        QCOMPARE(stored("WalletQt/pollIntervalMs").toInt(), 5000);
        QVERIFY(!WalletSecuritySettings::walletEncryptionEnabled());
        QVERIFY(WalletSecuritySettings::verifyTransferPassword(kPassword));
        // The form keeps the user's values for another try.
        QCOMPARE(tab.poll()->value(), 9000);
    }

    // A transfer password that could not be stored is never reported as saved.
    void passwordWriteThatFailsIsReported()
    {
        storeValue("WalletQt/pollIntervalMs", 5000);
        FakePrompts prompts;
        Tab tab;
        prompts.answer(PromptKind::Text, kPassword).answer(PromptKind::Text, kPassword).answer(PromptKind::Warning);
        blockSettingsFile();
        tab.click("setPasswordButton");
        unblockSettingsFile();

        QCOMPARE(prompts.pending(), 0);
        QCOMPARE(prompts.shown().last().kind, PromptKind::Warning);
        QCOMPARE(prompts.shown().last().title, QStringLiteral("Password Error"));
        QCOMPARE(prompts.shown().last().text, QStringLiteral("Failed to save transfer password."));
        QVERIFY(!prompts.titles().contains(QStringLiteral("Password Saved")));
        QVERIFY(!WalletSecuritySettings::hasTransferPassword());
        QVERIFY(!WalletSecuritySettings::verifyTransferPassword(kPassword));
        QCOMPARE(stored("WalletQt/pollIntervalMs").toInt(), 5000);
        QCOMPARE(tab.status()->text(), QStringLiteral("Transfer password: not configured"));
    }

    // The spin boxes take the wheel only while they have the keyboard focus:
    // with the focus in the explorer field, a turn over one scrolls the tab
    // and leaves its value as it was.
    void wheelOverASpinBoxWithoutTheFocusScrollsTheTab_data()
    {
        QTest::addColumn<QString>("spin");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("value"); // after one notch towards the user
        QTest::newRow("polling interval") << "pollIntervalSpin" << false << 5000;
        QTest::newRow("time-out") << "timeoutSpin" << false << 8000;
        QTest::newRow("polling interval with the focus") << "pollIntervalSpin" << true << 4000;
        QTest::newRow("time-out with the focus") << "timeoutSpin" << true << 7000;
    }
    void wheelOverASpinBoxWithoutTheFocusScrollsTheTab()
    {
        QFETCH(QString, spin);
        QFETCH(bool, focused);
        QFETCH(int, value);
        Tab tab;
        tab.widget->resize(960, 360); // shorter than the tab, which scrolls
        tab.widget->show();
        tab.widget->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(tab.widget.get()));
        QSpinBox* box = tab.part<QSpinBox>(qPrintable(spin));
        QWidget* focus = focused ? static_cast<QWidget*>(box) : tab.explorer();
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        QScrollBar* bar = tab.part<QScrollArea>("settingsScrollArea")->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), 0);

        turnWheel(box, box->rect().center(), -1);
        QCOMPARE(box->value(), value);
        QVERIFY(focus->hasFocus());
        QCOMPARE(bar->value() > 0, !focused);
    }

    // The import's reading of a file, on its own.
    void parseSettingsFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("poll");
        QTest::addColumn<bool>("encryption");
        QTest::newRow("object") << QByteArray(R"({"pollIntervalMs": 7000, "walletEncryptionEnabled": true})") << true
                                << 7000 << true;
        QTest::newRow("object with CRLF line ends") << QByteArray("{\r\n\"pollIntervalMs\": 2000\r\n}\r\n") << true
                                                    << 2000 << false;
        QTest::newRow("array") << QByteArray("[]") << false << 5000 << false;
        QTest::newRow("not JSON") << QByteArray("\xff\xfe{") << false << 5000 << false;
    }
    void parseSettingsFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(int, poll);
        QFETCH(bool, encryption);
        const SettingsWidget::ImportedSettings imported = SettingsWidget::parseSettingsFile(bytes);
        QCOMPARE(imported.valid, valid);
        QCOMPARE(imported.pollIntervalMs, poll);
        QCOMPARE(imported.timeoutMs, 8000);
        QCOMPARE(imported.walletEncryptionEnabled, encryption);
        QVERIFY(!imported.requireTransferPasswordForSend);
        QCOMPARE(imported.explorerUrl, QString());
    }

    void clearWithoutPasswordOnlyRefreshes()
    {
        FakePrompts prompts;
        Tab tab;
        QVERIFY(!tab.clearPassword()->isEnabled());
        tab.requirePassword()->setChecked(true);
        // The button is disabled; the slot itself asks nothing and just
        // brings the form back in line with the store.
        QVERIFY(QMetaObject::invokeMethod(tab.widget.get(), "onClearTransferPasswordClicked"));
        QVERIFY(prompts.shown().isEmpty());
        QVERIFY(!tab.requirePassword()->isChecked());
        QCOMPARE(tab.status()->text(), QStringLiteral("Transfer password: not configured"));
    }
};

VELMORA_TEST_MAIN(SettingsWidgetTest)
#include "SettingsWidgetTest.moc"
