// A settings file chosen under Settings > Import: the values the settings tab
// would fill in from it.
#include "FuzzSupport.h"
#include "mainwindow/SettingsWidget.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray fileOf(const SettingsWidget::ImportedSettings& s)
{
    return QJsonDocument(QJsonObject{{"explorerUrl", s.explorerUrl},
                                     {"pollIntervalMs", s.pollIntervalMs},
                                     {"timeoutMs", s.timeoutMs},
                                     {"requireTransferPasswordForSend", s.requireTransferPasswordForSend},
                                     {"walletEncryptionEnabled", s.walletEncryptionEnabled}})
        .toJson(QJsonDocument::Compact);
}

bool same(const SettingsWidget::ImportedSettings& a, const SettingsWidget::ImportedSettings& b)
{
    return a.valid == b.valid && a.explorerUrl == b.explorerUrl && a.pollIntervalMs == b.pollIntervalMs &&
           a.timeoutMs == b.timeoutMs && a.requireTransferPasswordForSend == b.requireTransferPasswordForSend &&
           a.walletEncryptionEnabled == b.walletEncryptionEnabled;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::prepareEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzSupport::bytes(data, size);
    const SettingsWidget::ImportedSettings imported = SettingsWidget::parseSettingsFile(bytes);
    if (!imported.valid)
        return 0;
    // The spin boxes would clamp anything else; the reader hands over only
    // what they can hold.
    if (imported.pollIntervalMs < 1000 || imported.pollIntervalMs > 600000)
        FuzzSupport::fail("a polling interval outside the settings tab's range", QString::number(imported.pollIntervalMs));
    if (imported.timeoutMs < 1000 || imported.timeoutMs > 120000)
        FuzzSupport::fail("a time-out outside the settings tab's range", QString::number(imported.timeoutMs));
    // The explorer URL comes in the form it was checked in: nothing that
    // would read as some other URL than the one the field shows.
    for (const QChar c : imported.explorerUrl) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            FuzzSupport::fail("an explorer URL with a blank or control character inside", imported.explorerUrl);
    }
    // What it read, written back as a settings file, reads back the same.
    if (!same(SettingsWidget::parseSettingsFile(fileOf(imported)), imported))
        FuzzSupport::fail("imported settings do not read back the same");
    return 0;
}
