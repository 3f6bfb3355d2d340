/*
 * Supplies the hosted node's endpoint and turns endpoint records into URLs. The endpoint is built
 * from compile-time constants unless a process has installed its own record with
 * replaceFixedRecord, which every later reader of defaultSettings then gets.
 */
#include "rpc/RpcSettings.h"

#include "VelmoraBuildConfig.h"

#include <optional>

namespace {

// Kept in a function-local static, so it is empty until replaceFixedRecord first stores a record.
std::optional<RpcEndpointSettings>& replacedRecord()
{
    static std::optional<RpcEndpointSettings> record;
    return record;
}

} // namespace

void RpcSettings::replaceFixedRecord(const RpcEndpointSettings& settings)
{
    replacedRecord() = settings;
}

RpcEndpointSettings RpcSettings::defaultSettings()
{
    if (replacedRecord())
        return *replacedRecord();
    RpcEndpointSettings s;
    s.scheme = QStringLiteral(VELMORA_RPC_SCHEME);
    s.host = QStringLiteral(VELMORA_RPC_HOST);
    s.port = VELMORA_RPC_PORT;
    s.path = QStringLiteral(VELMORA_RPC_PATH);
    return s;
}

QUrl RpcSettings::toUrl(const RpcEndpointSettings& settings)
{
    QUrl url;
    url.setScheme(settings.scheme);
    url.setHost(settings.host);
    const QString scheme = settings.scheme.toLower();
    const bool defaultPort = (scheme == QLatin1String("https") && settings.port == 443) ||
                             (scheme == QLatin1String("http") && settings.port == 80);
    if (settings.port > 0 && !defaultPort)
        url.setPort(settings.port);
    const QString trimmed = settings.path.trimmed();
    // A blank path or exactly "/" sets no path, and "rpc" becomes "/rpc"; the untrimmed path is
    // what gets set.
    if (!trimmed.isEmpty() && settings.path != QLatin1String("/"))
        url.setPath(settings.path.startsWith(QLatin1Char('/')) ? settings.path : QLatin1Char('/') + settings.path);
    if (!settings.username.isEmpty()) {
        url.setUserName(settings.username);
        url.setPassword(settings.password);
    }
    return url;
}

QString RpcSettings::toDisplayUrl(const RpcEndpointSettings& settings)
{
    return toUrl(settings).toString(QUrl::RemovePassword);
}

bool RpcSettings::isDefault(const RpcEndpointSettings& s)
{
    const RpcEndpointSettings d = defaultSettings();
    // Credentials count too, so a record that matches on address but carries a username is not the
    // default.
    return s.scheme == d.scheme && s.host == d.host && s.port == d.port && s.path == d.path &&
           s.username == d.username && s.password == d.password;
}

QString RpcSettings::canonicalRpcUrl()
{
    // Unlike toDisplayUrl, any password in a replaced record stays in this text.
    return toUrl(defaultSettings()).toString();
}

QString RpcSettings::canonicalNetwork()
{
    return QStringLiteral("mainnet");
}

int RpcSettings::canonicalChainId()
{
    return 1;
}
