#include "mainwindow/SettingsWidget.h"

#include "rpc/RpcSettings.h"
#include "ui/Prompts.h"
#include "ui/ScrollingPage.h"
#include "wallet/WalletSecuritySettings.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHostAddress>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QList>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QSpinBox>
#include <QStringView>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QString kGroup = QStringLiteral("WalletQt");
const QString kExplorerUrlKey = QStringLiteral("explorerUrl");
const QString kPollIntervalKey = QStringLiteral("pollIntervalMs");
const QString kTimeoutKey = QStringLiteral("timeoutMs");
const QString kNetworkKey = QStringLiteral("network");
const QString kChainIdKey = QStringLiteral("chainId");

// Members of the settings export file.
const QString kFileNetwork = QStringLiteral("network");
const QString kFileChainId = QStringLiteral("chainId");
const QString kFileRpcUrl = QStringLiteral("rpcUrl");
const QString kFileExplorerUrl = QStringLiteral("explorerUrl");
const QString kFilePollInterval = QStringLiteral("pollIntervalMs");
const QString kFileTimeout = QStringLiteral("timeoutMs");
const QString kFileRequirePassword = QStringLiteral("requireTransferPasswordForSend");
const QString kFileEncryption = QStringLiteral("walletEncryptionEnabled");
const QString kFileWalletFile = QStringLiteral("walletFile");
const QString kFileDataDir = QStringLiteral("dataDir");

constexpr int kMinimumPollIntervalMs = 1000;
constexpr int kMaximumPollIntervalMs = 600000;
constexpr int kMinimumTimeoutMs = 1000;
constexpr int kMaximumTimeoutMs = 120000;
constexpr int kSpinStepMs = 1000;

// An imported whole number, clamped into the spin box's range here rather
// than by the spin box, so that a huge value never overflows an int on the
// way there. Anything that is not a whole number takes the fallback.
int importedMilliseconds(const QJsonValue& value, int fallback, int minimum, int maximum)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return fallback;
    return static_cast<int>(std::clamp(number, double(minimum), double(maximum)));
}

// The explorer URL read from `origin` (the settings store, an imported
// file), as checked; a refused one reads as none and is logged without its
// text, which may carry a password.
QString explorerUrlFrom(const QString& text, const char* origin)
{
    const QString checked = SettingsWidget::checkedExplorerUrl(text);
    if (checked.isEmpty() && !text.trimmed().isEmpty())
        qWarning().noquote() << "Ignoring the" << origin
                             << "explorer URL: it is not an https address or an http one to this computer, "
                                "or it holds a user, a password, a blank or a control character";
    return checked;
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Length of the scheme `text` starts with, the letters, digits, "+", "-"
// and "." before its first colon; 0 when it starts with none.
qsizetype leadingSchemeLength(const QString& text)
{
    qsizetype length = 0;
    while (length < text.size()) {
        const QChar c = text.at(length);
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'+' && c != u'-' && c != u'.')
            break;
        ++length;
    }
    return length < text.size() && text.at(length) == u':' ? length : 0;
}

// Whether digits follow the colon at `colon`, up to the end or to what
// ends an authority: "localhost:8080/tx/" names a host and its port, not a
// scheme "localhost".
bool portFollows(const QString& text, qsizetype colon)
{
    qsizetype at = colon + 1;
    while (at < text.size() && isAsciiDigit(text.at(at)))
        ++at;
    return at > colon + 1 && (at == text.size() || QStringView(u"/?#").contains(text.at(at)));
}

bool isThisComputer(const QString& host)
{
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// A character that a message would act on or not show: a control
// character, a line or paragraph separator, or a format character such as a
// right-to-left override.
bool actsOrHides(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

// Where the authority of `text` could start when the text is read in any
// spelling: after a scheme, its colon and the slashes, backslashes, blanks
// and hidden characters that follow ("https://", "https:/", "https:\t//");
// at the start when no slash follows the colon, since the word before it
// may then as well be a user name.
qsizetype possibleAuthorityStart(const QString& text)
{
    const qsizetype schemeLength = leadingSchemeLength(text);
    if (schemeLength == 0)
        return 0;
    bool slash = false;
    qsizetype at = schemeLength + 1;
    for (; at < text.size(); ++at) {
        const QChar c = text.at(at);
        if (c == u'/' || c == u'\\')
            slash = true;
        else if (!c.isSpace() && !actsOrHides(c.unicode()))
            break;
    }
    return slash ? at : 0;
}

// `url` with everything before the last "@" of what could be its authority
// written as "****", so a refused URL is named to the user without the
// password it carries, in whatever spelling. A user name can be a token as
// much as a password, and a password may hold "/", "?" or "#"; so the
// authority is taken to end only at such a character that follows a host
// (a name, or an address in brackets, with the digits of a port), and an "@"
// in a query or fragment after the host, "scan.example?from=a:b@c", is left
// as it is.
QString withUserPartHidden(const QString& url)
{
    // What the text since the last "@" (or the start) reads as.
    enum class Part { Empty, Name, Bracketed, Closed, Port, NoHost };
    const qsizetype start = possibleAuthorityStart(url);
    qsizetype lastAt = -1;
    Part part = Part::Empty;
    for (qsizetype i = start; i < url.size(); ++i) {
        const QChar c = url.at(i);
        const bool ends = c == u'/' || c == u'?' || c == u'#' || c == u'\\';
        if (ends && (part == Part::Name || part == Part::Closed || part == Part::Port))
            break;
        if (c == u'@') {
            lastAt = i;
            part = Part::Empty;
            continue;
        }
        const bool hostChar = !ends && !c.isSpace() && !actsOrHides(c.unicode());
        const bool hexOrDot = isAsciiDigit(c) || (c.toLower() >= u'a' && c.toLower() <= u'f') || c == u'.';
        switch (part) {
        case Part::Empty:
            part = c == u'[' ? Part::Bracketed : hostChar && c != u':' && c != u']' ? Part::Name : Part::NoHost;
            break;
        case Part::Name:
            part = c == u':' ? Part::Port : hostChar && c != u'[' && c != u']' ? Part::Name : Part::NoHost;
            break;
        case Part::Bracketed:
            part = c == u']' ? Part::Closed : c == u':' || hexOrDot ? Part::Bracketed : Part::NoHost;
            break;
        case Part::Closed:
            part = c == u':' ? Part::Port : Part::NoHost;
            break;
        case Part::Port:
            part = isAsciiDigit(c) ? Part::Port : Part::NoHost;
            break;
        case Part::NoHost:
            break;
        }
    }
    if (lastAt < 0)
        return url;
    QString hidden = url;
    hidden.replace(start, lastAt - start, QStringLiteral("****"));
    return hidden;
}

// The most characters of a named value a message shows, and the longest
// run of them without a place to break the line.
constexpr qsizetype kMaxNamedChars = 160;
constexpr qsizetype kLongestUnbrokenRun = 20;

// `text` as a message names it, so that the message stays a box of a few
// lines that shows what the text holds:
// - each control character, line or paragraph separator and format
//   character is written as its code (a backslash, "u" and four hex digits;
//   "U" and eight past U+FFFF), so the box shows where a tab, a line end or a right-to-left override
//   stands instead of breaking its lines or turning what follows around;
// - only the first kMaxNamedChars characters so written are shown, then "…";
// - a long run with no place to break the line (such codes one after
//   another) gets an invisible break opportunity, so it wraps instead of
//   widening the box past the screen.
QString namedInMessage(const QString& text)
{
    QString shown;
    QList<qsizetype> characterStarts;
    bool cut = false;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text.at(i).unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        const QString written = !actsOrHides(c) ? text.mid(i, units)
                                : c > 0xFFFF     ? QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'))
                                                 : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        if (shown.size() + written.size() > kMaxNamedChars) {
            cut = true;
            break;
        }
        characterStarts.append(shown.size());
        shown += written;
        i += units;
    }

    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
    qsizetype nextBreak = breaks.toNextBoundary();
    qsizetype lastBreak = 0;
    qsizetype copied = 0;
    QString named;
    for (const qsizetype at : characterStarts) {
        while (nextBreak >= 0 && nextBreak <= at) {
            lastBreak = nextBreak;
            nextBreak = breaks.toNextBoundary();
        }
        if (at - lastBreak >= kLongestUnbrokenRun) {
            named += QStringView(shown).mid(copied, at - copied);
            named += QChar(0x200B); // zero width space
            copied = lastBreak = at;
        }
    }
    named += QStringView(shown).mid(copied);
    if (cut)
        named += QChar(0x2026); // horizontal ellipsis
    return named;
}

// Overwrites a typed password once it has been handed on, so the widget's
// own copy does not linger in freed memory.
void wipe(QString& secret)
{
    if (!secret.isEmpty())
        secret.fill(QChar(u'\0'));
    secret.clear();
}

QString askPassword(QWidget* parent, const QString& title, const QString& label, bool* ok)
{
    return Prompts::instance().text(parent, title, label, QLineEdit::Password, QString(), ok);
}

// The value a key holds before a save, put back when the save does not reach
// the disk: the store keeps unsaved values in memory, and this run must not
// act on values that the next start will not see.
struct KeptValue
{
    QString key;
    QVariant value;
};

void restoreKeys(QSettings& settings, const QList<KeptValue>& kept)
{
    for (const KeptValue& entry : kept) {
        if (entry.value.isValid())
            settings.setValue(entry.key, entry.value);
        else
            settings.remove(entry.key);
    }
}

void warnNotSaved(QWidget* parent, const QSettings& settings)
{
    const QString file = QDir::toNativeSeparators(settings.fileName());
    const QString reason = settings.status() == QSettings::FormatError
                               ? SettingsWidget::tr("The settings file %1 could not be read.").arg(file)
                               : SettingsWidget::tr("The settings file %1 could not be written.").arg(file);
    Prompts::warning(parent, SettingsWidget::tr("Settings Not Saved"),
                     SettingsWidget::tr("Nothing was changed.\n\n%1").arg(reason));
}

} // namespace

SettingsWidget::SettingsWidget(const QString& walletFile, const QString& dataDir, QWidget* parent)
    : QWidget(parent), walletFile(walletFile), dataDir(dataDir)
{
    // Taller than the tab at the window's smallest size.
    auto* layout = new QVBoxLayout(ScrollingPage::install(this, QStringLiteral("settingsScrollArea")));

    auto* networkGroup = new QGroupBox(tr("Hosted Network"), this);
    auto* networkForm = new QFormLayout(networkGroup);
    networkLabel = new QLabel(tr("Velmora Mainnet"), networkGroup);
    networkLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rpcUrlLabel = new QLabel(RpcSettings::canonicalRpcUrl(), networkGroup);
    rpcUrlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    networkForm->addRow(tr("Network:"), networkLabel);
    networkForm->addRow(tr("RPC Endpoint:"), rpcUrlLabel);
    layout->addWidget(networkGroup);

    auto* preferencesGroup = new QGroupBox(tr("Wallet Preferences"), this);
    auto* preferencesForm = new QFormLayout(preferencesGroup);
    explorerUrlEdit = new QLineEdit(preferencesGroup);
    explorerUrlEdit->setPlaceholderText(tr("Optional explorer base URL"));
    pollIntervalSpin = new QSpinBox(preferencesGroup);
    pollIntervalSpin->setRange(kMinimumPollIntervalMs, kMaximumPollIntervalMs);
    pollIntervalSpin->setSingleStep(kSpinStepMs);
    timeoutSpin = new QSpinBox(preferencesGroup);
    timeoutSpin->setRange(kMinimumTimeoutMs, kMaximumTimeoutMs);
    timeoutSpin->setSingleStep(kSpinStepMs);
    walletFileLabel = new QLabel(preferencesGroup);
    walletFileLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dataDirLabel = new QLabel(preferencesGroup);
    dataDirLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    preferencesForm->addRow(tr("Explorer URL:"), explorerUrlEdit);
    preferencesForm->addRow(tr("Balance Polling (ms):"), pollIntervalSpin);
    preferencesForm->addRow(tr("RPC Timeout (ms):"), timeoutSpin);
    preferencesForm->addRow(tr("Wallet File:"), walletFileLabel);
    preferencesForm->addRow(tr("Data Directory:"), dataDirLabel);
    layout->addWidget(preferencesGroup);

    auto* securityGroup = new QGroupBox(tr("Security"), this);
    auto* securityLayout = new QVBoxLayout(securityGroup);
    securityStatusLabel = new QLabel(securityGroup);
    securityStatusLabel->setStyleSheet(QStringLiteral("color: #555;"));
    securityLayout->addWidget(securityStatusLabel);
    auto* passwordRow = new QHBoxLayout;
    setPasswordButton = new QPushButton(tr("Set Transfer Password"), securityGroup);
    clearPasswordButton = new QPushButton(tr("Clear Transfer Password"), securityGroup);
    passwordRow->addWidget(setPasswordButton);
    passwordRow->addWidget(clearPasswordButton);
    passwordRow->addStretch();
    securityLayout->addLayout(passwordRow);
    requireTransferPasswordCheck =
        new QCheckBox(tr("Require transfer password for sending VLM"), securityGroup);
    walletEncryptionCheck = new QCheckBox(
        tr("Encrypt wallet setting (lock wallet access with transfer password)"), securityGroup);
    securityLayout->addWidget(requireTransferPasswordCheck);
    securityLayout->addWidget(walletEncryptionCheck);
    auto* securityNote = new QLabel(tr("This setting protects wallet access in the app and keeps the "
                                       "canonical wallets.json format unchanged."),
                                    securityGroup);
    securityNote->setWordWrap(true);
    securityNote->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    securityLayout->addWidget(securityNote);
    layout->addWidget(securityGroup);

    auto* configGroup = new QGroupBox(tr("Effective Config"), this);
    auto* configLayout = new QVBoxLayout(configGroup);
    effectiveConfigView = new QPlainTextEdit(configGroup);
    effectiveConfigView->setReadOnly(true);
    configLayout->addWidget(effectiveConfigView);
    layout->addWidget(configGroup);

    auto* buttonRow = new QHBoxLayout;
    importButton = new QPushButton(tr("Import Settings"), this);
    exportButton = new QPushButton(tr("Export Settings"), this);
    defaultsButton = new QPushButton(tr("Restore Defaults"), this);
    saveButton = new QPushButton(tr("Save"), this);
    buttonRow->addWidget(importButton);
    buttonRow->addWidget(exportButton);
    buttonRow->addStretch();
    buttonRow->addWidget(defaultsButton);
    buttonRow->addWidget(saveButton);
    layout->addLayout(buttonRow);

    // Named after their members, so a test or a style sheet can find them.
    networkLabel->setObjectName(QStringLiteral("networkLabel"));
    rpcUrlLabel->setObjectName(QStringLiteral("rpcUrlLabel"));
    explorerUrlEdit->setObjectName(QStringLiteral("explorerUrlEdit"));
    pollIntervalSpin->setObjectName(QStringLiteral("pollIntervalSpin"));
    timeoutSpin->setObjectName(QStringLiteral("timeoutSpin"));
    walletFileLabel->setObjectName(QStringLiteral("walletFileLabel"));
    dataDirLabel->setObjectName(QStringLiteral("dataDirLabel"));
    securityStatusLabel->setObjectName(QStringLiteral("securityStatusLabel"));
    requireTransferPasswordCheck->setObjectName(QStringLiteral("requireTransferPasswordCheck"));
    walletEncryptionCheck->setObjectName(QStringLiteral("walletEncryptionCheck"));
    effectiveConfigView->setObjectName(QStringLiteral("effectiveConfigView"));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    defaultsButton->setObjectName(QStringLiteral("defaultsButton"));
    exportButton->setObjectName(QStringLiteral("exportButton"));
    importButton->setObjectName(QStringLiteral("importButton"));
    setPasswordButton->setObjectName(QStringLiteral("setPasswordButton"));
    clearPasswordButton->setObjectName(QStringLiteral("clearPasswordButton"));

    connect(saveButton, &QPushButton::clicked, this, &SettingsWidget::onSaveClicked);
    connect(defaultsButton, &QPushButton::clicked, this, &SettingsWidget::onDefaultsClicked);
    connect(exportButton, &QPushButton::clicked, this, &SettingsWidget::onExportClicked);
    connect(importButton, &QPushButton::clicked, this, &SettingsWidget::onImportClicked);
    connect(setPasswordButton, &QPushButton::clicked, this, &SettingsWidget::onSetTransferPasswordClicked);
    connect(clearPasswordButton, &QPushButton::clicked, this,
            &SettingsWidget::onClearTransferPasswordClicked);
    connect(explorerUrlEdit, &QLineEdit::textChanged, this, &SettingsWidget::updateEffectiveConfig);
    connect(pollIntervalSpin, &QSpinBox::valueChanged, this, &SettingsWidget::updateEffectiveConfig);
    connect(timeoutSpin, &QSpinBox::valueChanged, this, &SettingsWidget::updateEffectiveConfig);
    connect(requireTransferPasswordCheck, &QCheckBox::toggled, this, &SettingsWidget::updateEffectiveConfig);
    connect(walletEncryptionCheck, &QCheckBox::toggled, this, &SettingsWidget::updateEffectiveConfig);

    load();
}

QString SettingsWidget::storedExplorerUrl()
{
    return explorerUrlFrom(QSettings().value(kGroup + QLatin1Char('/') + kExplorerUrlKey).toString(), "stored");
}

QString SettingsWidget::checkedExplorerUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    // A blank or a line feed inside would be encoded or dropped on the way
    // to a link, which then opens some other address than the one shown.
    for (const QChar c : trimmed) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QString();
    }
    if (trimmed.isEmpty())
        return QString();

    // Read as written, never fixed up by a guess: a guess makes a host of
    // what was meant as a scheme ("https" in "https://https//user:pw@..."),
    // and keeps the password the text was refused for.
    QUrl url;
    const qsizetype schemeLength = leadingSchemeLength(trimmed);
    const bool portNotScheme = schemeLength > 0 && portFollows(trimmed, schemeLength);
    if (schemeLength > 0 && !portNotScheme) {
        // Without "//" after its colon it names no host ("https:/x",
        // "mailto:...") and is refused below.
        url = QUrl(trimmed, QUrl::StrictMode);
    } else {
        // A text without a scheme is an address: https, or the plain http
        // this computer may have.
        url = QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
        // "http//scan.example/": the slashes of a scheme whose colon is
        // missing follow its name, which names no host.
        if (url.path().startsWith(QLatin1String("//")))
            return QString();
        if (url.isValid() && isThisComputer(url.host()))
            url.setScheme(QStringLiteral("http"));
    }

    // An "@" in the authority, even with nothing before it, is a user part.
    if (!url.isValid() || url.host().isEmpty() || url.authority().contains(u'@'))
        return QString();
    if (url.port() != -1 && (url.port() < 1 || url.port() > 65535))
        return QString();
    // Plain http carries the address and what follows it in the clear: only
    // to this computer.
    const bool allowed = url.scheme() == QLatin1String("https") ||
                         (url.scheme() == QLatin1String("http") && isThisComputer(url.host()));
    return allowed ? url.toString(QUrl::FullyEncoded) : QString();
}

QString SettingsWidget::explorerUrlRefusal()
{
    return tr("Explorer URL must be an https address, or an http one only to this computer, with no user, "
              "password, blank or control character.");
}

SettingsWidget::ImportedSettings SettingsWidget::parseSettingsFile(const QByteArray& bytes)
{
    ImportedSettings imported;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return imported;

    const QJsonObject config = document.object();
    const QJsonValue explorer = config.value(kFileExplorerUrl);
    const QJsonValue requirePassword = config.value(kFileRequirePassword);
    const QJsonValue encryption = config.value(kFileEncryption);
    imported.valid = true;
    imported.explorerUrl = explorerUrlFrom(explorer.toString(), "imported");
    if (imported.explorerUrl.isEmpty() && !explorer.toString().trimmed().isEmpty())
        imported.refusedExplorerUrl = explorer.toString().trimmed();
    imported.pollIntervalMs = importedMilliseconds(config.value(kFilePollInterval), DefaultPollIntervalMs,
                                                   kMinimumPollIntervalMs, kMaximumPollIntervalMs);
    imported.timeoutMs =
        importedMilliseconds(config.value(kFileTimeout), DefaultTimeoutMs, kMinimumTimeoutMs, kMaximumTimeoutMs);
    imported.requireTransferPasswordForSend = requirePassword.isBool() && requirePassword.toBool();
    imported.walletEncryptionEnabled = encryption.isBool() && encryption.toBool();
    return imported;
}

void SettingsWidget::load()
{
    {
        QSettings settings;
        settings.beginGroup(kGroup);
        explorerUrlEdit->setText(storedExplorerUrl());
        // A stored value that is not a number reads as 0 and the spin box
        // raises it to its minimum.
        pollIntervalSpin->setValue(settings.value(kPollIntervalKey, DefaultPollIntervalMs).toInt());
        timeoutSpin->setValue(settings.value(kTimeoutKey, DefaultTimeoutMs).toInt());
        settings.endGroup();
    }
    walletFileLabel->setText(walletFile);
    dataDirLabel->setText(dataDir);
    requireTransferPasswordCheck->setChecked(WalletSecuritySettings::requireTransferPasswordForSend());
    walletEncryptionCheck->setChecked(WalletSecuritySettings::walletEncryptionEnabled());
    refreshSecurityState();
    updateEffectiveConfig();
}

void SettingsWidget::refreshSecurityState()
{
    const bool configured = WalletSecuritySettings::hasTransferPassword();
    securityStatusLabel->setText(configured ? tr("Transfer password: configured")
                                            : tr("Transfer password: not configured"));
    clearPasswordButton->setEnabled(configured);
    if (!configured) {
        // Both flags mean nothing without a password, so the form must not
        // offer to save them on.
        requireTransferPasswordCheck->setChecked(false);
        walletEncryptionCheck->setChecked(false);
    }
}

void SettingsWidget::updateEffectiveConfig()
{
    QJsonObject config;
    config.insert(kFileNetwork, RpcSettings::canonicalNetwork());
    config.insert(kFileChainId, RpcSettings::canonicalChainId());
    config.insert(kFileRpcUrl, RpcSettings::canonicalRpcUrl());
    config.insert(kFileExplorerUrl, explorerUrlEdit->text().trimmed());
    config.insert(kFilePollInterval, pollIntervalSpin->value());
    config.insert(kFileTimeout, timeoutSpin->value());
    config.insert(kFileRequirePassword, requireTransferPasswordCheck->isChecked());
    config.insert(kFileEncryption, walletEncryptionCheck->isChecked());
    config.insert(kFileWalletFile, walletFile);
    config.insert(kFileDataDir, dataDir);
    effectiveConfig = config;
    effectiveConfigView->setPlainText(
        QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented)));
}

bool SettingsWidget::validate(QString& error) const
{
    const QString explorer = explorerUrlEdit->text().trimmed();
    if (!explorer.isEmpty() && checkedExplorerUrl(explorer).isEmpty()) {
        error = explorerUrlRefusal();
        return false;
    }
    if ((requireTransferPasswordCheck->isChecked() || walletEncryptionCheck->isChecked()) &&
        !WalletSecuritySettings::hasTransferPassword()) {
        error = tr("Set a transfer password before enabling send protection or wallet encryption.");
        return false;
    }
    return true;
}

bool SettingsWidget::authorizeLowering()
{
    const bool lowersSendProtection =
        WalletSecuritySettings::requireTransferPasswordForSend() && !requireTransferPasswordCheck->isChecked();
    const bool lowersEncryption =
        WalletSecuritySettings::walletEncryptionEnabled() && !walletEncryptionCheck->isChecked();
    if (!lowersSendProtection && !lowersEncryption)
        return true;

    bool ok = false;
    QString entry = askPassword(this, tr("Transfer Password"),
                                tr("Enter transfer password to change security settings:"), &ok);
    if (!ok) {
        wipe(entry);
        return false;
    }
    const bool verified = WalletSecuritySettings::verifyTransferPassword(entry);
    wipe(entry);
    if (!verified)
        Prompts::warning(this, tr("Authorization Failed"), tr("Transfer password is incorrect."));
    return verified;
}

void SettingsWidget::onSaveClicked()
{
    // A store that cannot even be read shows none of its values; what the
    // form would be checked against, and what a save would keep, is unknown.
    {
        const QSettings probe;
        if (probe.status() != QSettings::NoError) {
            warnNotSaved(this, probe);
            return;
        }
    }

    QString error;
    if (!validate(error)) {
        Prompts::warning(this, tr("Invalid Settings"), error);
        return;
    }

    if (!authorizeLowering())
        return;

    // Stored and handed on as it was checked, never as typed.
    const QString explorer = checkedExplorerUrl(explorerUrlEdit->text());
    const int pollInterval = pollIntervalSpin->value();
    const int timeout = timeoutSpin->value();
    {
        QSettings settings;
        if (settings.status() != QSettings::NoError) {
            warnNotSaved(this, settings);
            return;
        }
        QList<KeptValue> kept;
        for (const QString& key : {kNetworkKey, kChainIdKey, kExplorerUrlKey, kPollIntervalKey, kTimeoutKey}) {
            const QString fullKey = kGroup + QLatin1Char('/') + key;
            kept.append({fullKey, settings.value(fullKey)});
        }

        settings.beginGroup(kGroup);
        settings.setValue(kNetworkKey, RpcSettings::canonicalNetwork());
        settings.setValue(kChainIdKey, RpcSettings::canonicalChainId());
        settings.setValue(kExplorerUrlKey, explorer);
        settings.setValue(kPollIntervalKey, pollInterval);
        settings.setValue(kTimeoutKey, timeout);
        settings.endGroup();
        settings.sync();

        // The flags are written only after the preferences reached the disk,
        // and a failure of either write puts the preferences back too: a
        // save takes effect as a whole or not at all.
        const bool saved = settings.status() == QSettings::NoError &&
                           WalletSecuritySettings::setProtectionFlags(requireTransferPasswordCheck->isChecked(),
                                                                      walletEncryptionCheck->isChecked());
        if (!saved) {
            restoreKeys(settings, kept);
            warnNotSaved(this, settings);
            return;
        }
    }

    Q_EMIT settingsApplied(explorer, pollInterval, timeout);

    // The form shows what was saved.
    if (explorerUrlEdit->text() != explorer)
        explorerUrlEdit->setText(explorer);
    refreshSecurityState();
    updateEffectiveConfig();
}

void SettingsWidget::onDefaultsClicked()
{
    explorerUrlEdit->clear();
    pollIntervalSpin->setValue(DefaultPollIntervalMs);
    timeoutSpin->setValue(DefaultTimeoutMs);
    requireTransferPasswordCheck->setChecked(false);
    walletEncryptionCheck->setChecked(false);
    updateEffectiveConfig();
}

void SettingsWidget::onExportClicked()
{
    const QString path = Prompts::instance().saveFileName(
        this, tr("Export Settings"),
        QDir(QDir::homePath()).filePath(QStringLiteral("velmora-wallet-settings.json")),
        tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;

    // The values the view was made from: its text has lost what a text view
    // turns into something else (a no-break space into a space, a line
    // separator into a line feed), so a path read back from it names
    // another folder.
    const QJsonDocument document(effectiveConfig);

    // Written beside the target and swapped in only when complete, so a
    // failed write neither passes for success nor leaves half a file where
    // an earlier export was.
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (written) {
        const QByteArray bytes = document.toJson(QJsonDocument::Indented);
        written = file.write(bytes) == bytes.size() && file.commit();
    }
    if (!written) {
        file.cancelWriting();
        Prompts::warning(this, tr("Export Failed"), tr("Unable to write the selected settings file."));
    }
}

void SettingsWidget::onImportClicked()
{
    const QString path = Prompts::instance().openFileName(this, tr("Import Settings"), QDir::homePath(),
                                                          tr("JSON Files (*.json)"));
    if (path.isEmpty())
        return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Prompts::warning(this, tr("Import Failed"), tr("Unable to read the selected settings file."));
        return;
    }
    // Taken as bytes, as written: the JSON reader decodes them itself.
    const QByteArray bytes = file.readAll();
    file.close();

    const ImportedSettings imported = parseSettingsFile(bytes);
    if (!imported.valid) {
        Prompts::warning(this, tr("Import Failed"), tr("The selected file is not valid JSON."));
        return;
    }
    // A refused explorer URL leaves the field as it was, which the next Save
    // would otherwise store as empty; the user is told which value was left
    // out and why.
    const bool explorerRefused = !imported.refusedExplorerUrl.isEmpty();
    if (!explorerRefused)
        explorerUrlEdit->setText(imported.explorerUrl);
    pollIntervalSpin->setValue(imported.pollIntervalMs);
    timeoutSpin->setValue(imported.timeoutMs);
    requireTransferPasswordCheck->setChecked(imported.requireTransferPasswordForSend);
    walletEncryptionCheck->setChecked(imported.walletEncryptionEnabled);

    refreshSecurityState();
    updateEffectiveConfig();

    if (explorerRefused)
        Prompts::warning(this, tr("Explorer URL Not Imported"),
                         tr("The explorer URL in the file was not imported:\n%1\n\n%2\n\n"
                            "The other settings were imported.")
                             .arg(namedInMessage(withUserPartHidden(imported.refusedExplorerUrl)),
                                  explorerUrlRefusal()));
}

void SettingsWidget::onSetTransferPasswordClicked()
{
    bool ok = false;
    if (WalletSecuritySettings::hasTransferPassword()) {
        QString current =
            askPassword(this, tr("Set Transfer Password"), tr("Enter current transfer password:"), &ok);
        if (!ok) {
            wipe(current);
            return;
        }
        const bool verified = WalletSecuritySettings::verifyTransferPassword(current);
        wipe(current);
        if (!verified) {
            Prompts::warning(this, tr("Authorization Failed"), tr("Current transfer password is incorrect."));
            return;
        }
    }

    QString entry = askPassword(
        this, tr("Set Transfer Password"),
        tr("Enter a transfer password (%1+ characters):").arg(WalletSecuritySettings::MinimumPasswordLength),
        &ok);
    if (!ok) {
        wipe(entry);
        return;
    }
    if (entry.size() < WalletSecuritySettings::MinimumPasswordLength) {
        wipe(entry);
        Prompts::warning(this, tr("Weak Password"),
                         tr("Transfer password must be at least %1 characters.")
                             .arg(WalletSecuritySettings::MinimumPasswordLength));
        return;
    }

    QString confirmation =
        askPassword(this, tr("Confirm Transfer Password"), tr("Re-enter the transfer password:"), &ok);
    if (!ok) {
        wipe(entry);
        wipe(confirmation);
        return;
    }
    const bool matches = entry == confirmation;
    wipe(confirmation);
    if (!matches) {
        wipe(entry);
        Prompts::warning(this, tr("Password Mismatch"), tr("The two password entries do not match."));
        return;
    }

    const bool saved = WalletSecuritySettings::setTransferPassword(entry);
    wipe(entry);
    if (!saved) {
        Prompts::warning(this, tr("Password Error"), tr("Failed to save transfer password."));
        return;
    }
    Prompts::information(this, tr("Password Saved"), tr("Transfer password has been updated."));
    refreshSecurityState();
    updateEffectiveConfig();
}

void SettingsWidget::onClearTransferPasswordClicked()
{
    if (!WalletSecuritySettings::hasTransferPassword()) {
        refreshSecurityState();
        return;
    }

    bool ok = false;
    QString current =
        askPassword(this, tr("Clear Transfer Password"), tr("Enter current transfer password:"), &ok);
    if (!ok) {
        wipe(current);
        return;
    }
    const bool cleared = WalletSecuritySettings::clearTransferPassword(current);
    // A refusal is a wrong entry or a store that could not be written; only
    // the second leaves the entry verifying.
    const bool notWritten = !cleared && WalletSecuritySettings::verifyTransferPassword(current);
    wipe(current);
    if (notWritten) {
        warnNotSaved(this, QSettings());
        return;
    }
    if (!cleared) {
        Prompts::warning(this, tr("Authorization Failed"), tr("Current transfer password is incorrect."));
        return;
    }
    requireTransferPasswordCheck->setChecked(false);
    walletEncryptionCheck->setChecked(false);
    Prompts::information(this, tr("Password Cleared"),
                         tr("Transfer password and security locks were removed."));
    refreshSecurityState();
    updateEffectiveConfig();
}
